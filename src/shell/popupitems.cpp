/*
 * Replaces the ordinary items of a popup menu with components whose highlight can be read, polls
 * those components on a timer, and builds the options that place and scale a menu. Wrapping has to
 * come before a HighlightWatcher is built, because the watcher gathers its components once, in its
 * constructor, and sees only items that carry one. The options builder shares no state with
 * either.
 */
#include "shell/popupitems.h"

#include <algorithm>

namespace kiv::shell {

// ---- HighlightItem ----

HighlightItem::HighlightItem(const juce::PopupMenu::Options &options) : CustomComponent(true), options_(options) {
    // Clicks and moves go to the menu's item row, as for a stock item.
    setInterceptsMouseClicks(false, false);
}

// Without an item both sizes stay as the caller set them, so callers need to initialise them.
void HighlightItem::getIdealSize(int &idealWidth, int &idealHeight) {
    const juce::PopupMenu::Item *item = getItem();
    if (!item) return;
    // The text the menu measures a stock item by.
    const juce::String text = item->shortcutKeyDescription.isNotEmpty()
                                  ? item->text + "   " + item->shortcutKeyDescription
                                  : item->text;
    getLookAndFeel().getIdealPopupMenuItemSizeWithOptions(text, item->isSeparator, options_.getStandardItemHeight(),
                                                         idealWidth, idealHeight, options_);
}

void HighlightItem::paint(juce::Graphics &g) {
    if (const juce::PopupMenu::Item *item = getItem())
        getLookAndFeel().drawPopupMenuItemWithOptions(g, getLocalBounds(), isItemHighlighted(), *item, options_);
}

// Both layout callbacks end here. The comparison ends the recursion: setBounds calls resized,
// which comes back here, finds the bounds equal and stops.
void HighlightItem::fill_row() {
    if (auto *row = getParentComponent())
        if (getBounds() != row->getLocalBounds()) setBounds(row->getLocalBounds());
}

void HighlightItem::resized() { fill_row(); }
void HighlightItem::parentSizeChanged() { fill_row(); }

namespace {
constexpr int kMaxDepth = 32;

void wrap(juce::PopupMenu &menu, const juce::PopupMenu::Options &options, int depth) {
    if (depth >= kMaxDepth) return;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        juce::PopupMenu::Item &item = it.getItem();
        // A second pass over a wrapped menu changes nothing, as its ordinary items then carry a
        // component and are skipped along with their sub-menus.
        if (item.isSeparator || item.isSectionHeader || item.customComponent) continue;
        if (item.subMenu) {
            auto sub = std::make_unique<juce::PopupMenu>(*item.subMenu);
            wrap(*sub, options, depth + 1);
            item.subMenu = std::move(sub);
        }
        item.customComponent = new HighlightItem(options);
    }
}
}  // namespace

void popup_wrap_items(juce::PopupMenu &menu, const juce::PopupMenu::Options &options) { wrap(menu, options, 0); }

// ---- HighlightWatcher ----

HighlightWatcher::HighlightWatcher(const juce::PopupMenu &menu, Report report, int intervalMs)
    : report_(std::move(report)) {
    // The timer starts only if some item has a component; otherwise poll runs only when called
    // directly.
    collect(menu, 0);
    if (!watched_.empty()) startTimer(std::max(1, intervalMs));
}

HighlightWatcher::~HighlightWatcher() { stopTimer(); }

void HighlightWatcher::collect(const juce::PopupMenu &menu, int depth) {
    if (depth >= kMaxDepth) return;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const juce::PopupMenu::Item &item = it.getItem();
        // The counted reference keeps the component alive for as long as the watcher may poll it.
        if (item.customComponent) watched_.push_back({item.customComponent, depth, false});
        if (item.subMenu) collect(*item.subMenu, depth + 1);
    }
}

void HighlightWatcher::poll() {
    const Watched *newest = nullptr;
    for (Watched &w : watched_) {
        // An item counts only while its menu window shows it.
        const bool now = w.component->isItemHighlighted() && w.component->getItem() != nullptr;
        // Only a change from off to on counts. If a parent at depth 0 and its sub-menu item at
        // depth 1 light up between two polls, the deeper one wins, and the parent isn't reported
        // later because its flag is stored as well.
        if (now && !w.highlighted && (!newest || w.depth > newest->depth)) newest = &w;
        w.highlighted = now;
    }
    if (!newest) return;
    const juce::PopupMenu::Item *item = newest->component->getItem();
    // Set before the callback, so last_reported already returns this id inside it.
    last_ = item->itemID;
    if (report_) report_(*item);
}

// ---- requests ----

int popup_centred_top(const juce::Rectangle<int> &target, int menuHeight, const juce::Rectangle<int> &area) {
    // With an area from 0 to 1000 and a menu 200 high, a target top of 500 gives 400, a top of 50
    // gives 1 and a top of 990 gives 794.
    const int h = std::min(menuHeight, area.getHeight() - 24);
    const int y = target.getY() - h / 2;
    return std::max(area.getY() + 1, std::min(area.getBottom() - h - 6, y));
}

juce::PopupMenu::Options popup_options(const PopupRequest &request, PopupOptionsHolder &holder) {
    auto options = juce::PopupMenu::Options();
    if (request.scale > 0 && request.scale != 1.0f) {
        // The menu window takes its scale from the transform of the component
        // it is attached to; this one is never shown.
        holder.scaler = std::make_unique<juce::Component>();
        holder.scaler->setTransform(juce::AffineTransform::scale(request.scale));
        options = options.withTargetComponent(holder.scaler.get());
    }
    juce::Rectangle<int> target = request.target;
    if (request.centred) {
        const auto &displays = juce::Desktop::getInstance().getDisplays();
        if (const auto *display = displays.getDisplayForPoint(target.getCentre())) {
            const juce::Rectangle<int> area = display->userArea;
            const int height = int(float(request.menuHeight) * (request.scale > 0 ? request.scale : 1.0f));
            const int top = popup_centred_top(target, height, area);
            // A target from the top of the library's own area down to the
            // computed top leaves no room above it: the library puts the menu
            // below it, at exactly that top.
            const int areaTop = display->safeAreaInsets.subtractedFrom(display->totalArea).getY();
            target = juce::Rectangle<int>(target.getX(), areaTop, std::max(1, target.getWidth()),
                                          std::max(1, top - areaTop));
        }
    }
    // Has to follow withTargetComponent, which sets the target area from the component's own
    // bounds.
    options = options.withTargetScreenArea(target);
    if (request.defaultItem > 0) {
        options = options.withItemThatMustBeVisible(request.defaultItem);
        if (request.preselect) options = options.withInitiallySelectedItem(request.defaultItem);
    }
    return options;
}

}  // namespace kiv::shell
