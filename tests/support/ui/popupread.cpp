/*
 * Shows a menu, snapshots its component and has OCR read the picture, blocking the caller while
 * the message loop runs in 20 ms slices. Each attempt keeps the same order: wait for the focus,
 * show, read, dismiss, then wait for the old menu windows to be deleted, so that the next attempt
 * doesn't find the previous menu.
 */
#include "support/ui/popupread.h"

#include <algorithm>
#include <cctype>

#include "shell/popupmenu.h"
#include "support/ui/drawntext.h"

namespace kiv::test {

std::vector<juce::Component *> popup_menu_windows() {
    std::vector<juce::Component *> found;
    auto &desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (juce::Component *c = desktop.getComponent(i); c && c->getName() == "menu") found.push_back(c);
    return found;
}

juce::Component *open_popup_menu() {
    for (juce::Component *c : popup_menu_windows())
        if (c->isShowing() && !c->getBounds().isEmpty()) return c;
    return nullptr;
}

std::string show_popup_and_read(t_jpopupmenu *menu, juce::Component *window) {
    auto pump = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(20); };
    juce::PopupMenu &m = kiv::shell::jpopupmenu_juce(menu);
    m.setLookAndFeel(&kiv::shell::jpopupmenu_lookandfeel(menu));
    auto has_letters = [](const std::string &s) {
        return std::any_of(s.begin(), s.end(), [](unsigned char ch) { return std::isalpha(ch); });
    };
    std::string read;
    // Text counts as read once it holds a letter; digits or marks alone lead to another attempt,
    // and after the fourth whatever was read last is returned.
    for (int attempt = 0; attempt < 4 && !has_letters(read); ++attempt) {
        // Gives up after 100 slices, about two seconds, and shows the menu even without the focus.
        for (int i = 0; i < 100 && !juce::Process::isForegroundProcess(); ++i) {
            if (window) window->toFront(true);
            pump();
        }
        m.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea({300, 300, 1, 1}));
        for (int i = 0; i < 250 && !open_popup_menu(); ++i) pump();
        // The snapshot paints the menu itself: no need to wait for the screen.
        if (juce::Component *shown = open_popup_menu()) read = ocr(snapshot(*shown));
        juce::PopupMenu::dismissAllActiveMenus();
        for (int i = 0; i < 250 && !popup_menu_windows().empty(); ++i) pump();
    }
    return read;
}

}  // namespace kiv::test
