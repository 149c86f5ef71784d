/*
 * Walks two kinds of menu tree, native nodes and menu objects, and builds JUCE popup menus from
 * them. A native popup goes from present through popup_from_native to popup_show, which counts and
 * records the menu, then takes a queued test answer or opens a modal loop. ui_hooks_install passes
 * three functions from here to the os layer, so it has to run before that layer can use them. The
 * plain id counter, the record and the show count are unlocked globals shared by all calls. Key
 * presses take a separate path, through the accelerator table, and touch no menu.
 */
#include "shell/popupmenu.h"

#include "os/accel.h"
#include "os/testanswer.h"
#include "shell/popupitems.h"
#include "shell/toplevelwindow.h"
#include "os/utf8string.h"

namespace kiv::shell {
namespace {

// Shared by all conversions, so rebuilding a menu gives its items new ids: two items without an id
// take 3000 and 3001, and the same two take 3002 and 3003 next time.
long g_plain_id = 3000;
// Replaced as a whole by the next popup_show, so a reference from popup_last_offered then shows
// the newer menu.
std::vector<OfferedItem> g_offered;
long g_show_count = 0;
// Sub-menus are drawn recursively; a menu that holds itself stops here.
constexpr int kMaxDepth = 32;

// Declared early because the public wrappers stand above the definitions. Both unnamed namespace
// blocks are one namespace within this file, so the declarations match.
juce::PopupMenu native_popup(sysmenu *m, int depth);
juce::PopupMenu menu_popup(t_menu *menu, MenuCommandSource *source, bool plain, int depth);

long present(sysmenu *m, long x, long y) {
    juce::PopupMenu menu = popup_from_native(m);
    // The target is a single pixel, so the popup is placed against the point itself.
    auto options = juce::PopupMenu::Options().withTargetScreenArea(juce::Rectangle<int>(int(x), int(y), 1, 1));
    return popup_show(menu, options);
}

std::vector<OfferedItem> describe(const juce::PopupMenu &menu, int depth) {
    std::vector<OfferedItem> out;
    // The top menu has depth 0, so levels 0 to 31 are recorded and a sub-menu at depth 32 gives an
    // empty list.
    if (depth >= kMaxDepth) return out;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const juce::PopupMenu::Item &item = it.getItem();
        OfferedItem o;
        o.text = item.text.toStdString();
        o.id = item.itemID;
        o.enabled = item.isEnabled;
        o.ticked = item.isTicked;
        o.separator = item.isSeparator;
        o.header = item.isSectionHeader;
        if (item.subMenu) o.submenu = describe(*item.subMenu, depth + 1);
        out.push_back(std::move(o));
    }
    return out;
}

// The id of the first enabled item showing the text, searched depth first.
int find_by_text(const juce::PopupMenu &menu, const juce::String &text, int depth) {
    if (depth >= kMaxDepth) return 0;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const juce::PopupMenu::Item &item = it.getItem();
        if (item.isSeparator || item.isSectionHeader) continue;
        if (item.subMenu) {
            // An item that opens a sub-menu is not a match itself, even when its text is equal. A
            // result of 0 means nothing was found below it, and the search goes on with the next
            // item.
            if (int id = find_by_text(*item.subMenu, text, depth + 1)) return id;
            continue;
        }
        if (item.isEnabled && item.text == text) return item.itemID;
    }
    return 0;
}

sysmenu *help_menu() {
    t_menu *m = jmenu_lookup(gensym("helpmenu"));
    return m ? m->native : nullptr;
}

// Every runtime window with a menu bar copies the application bar again and
// fits it to its width.
void refresh_bars() {
    juce::Desktop &desk = juce::Desktop::getInstance();
    for (int i = 0; i < desk.getNumComponents(); ++i) {
        auto *w = dynamic_cast<KivTopLevelWindow *>(desk.getComponent(i));
        // The desktop lists top-level components of every type; the cast gives null for those that
        // are not runtime windows.
        if (!w || !w->nativemenubar || !w->menuModel()) continue;
        // Refilled before the fit, so that the fit works on the menus just copied.
        w->menuModel()->refill();
        w->fitMenuBar();
    }
}

}  // namespace

void ui_hooks_install() {
    os::menu_set_popup_presenter(&present);
    os::menu_set_bar_refresher(&refresh_bars);
    os::menu_set_help_finder(&help_menu);
}

juce::PopupMenu popup_from_native(sysmenu *m) { return native_popup(m, 0); }

// The UI library makes no window for an empty menu, so a menu bar that opened
// one would never hear it close and would take no more clicks.
void popup_fill_if_empty(juce::PopupMenu &menu) {
    // This looks at the top level only: a disabled item or a sub-menu item, even one with nothing
    // in it, is enough to keep the menu as it is.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const juce::PopupMenu::Item &item = it.getItem();
        if (!item.isSeparator && !item.isSectionHeader) return;
    }
    // Starting from a new menu drops the separators and headers, which would otherwise stand above
    // the single item.
    menu = juce::PopupMenu();
    menu.addItem(kEmptyMenuItemId, kiv::utf8_string(kEmptyMenuText), false);
}

int popup_show(const juce::PopupMenu &menu, const juce::PopupMenu::Options &options) {
    // Counted and recorded before the early returns, so empty menus and answered popups show up in
    // both.
    ++g_show_count;
    g_offered = describe(menu, 0);
    // An empty menu leaves before the queue is asked, so a waiting answer stays there for a later
    // popup.
    if (menu.getNumItems() == 0) return 0;
    long id = 0;
    std::string text;
    bool by_text = false;
    if (os::testanswer_take_popup(&id, &text, &by_text))
        return by_text ? find_by_text(menu, kiv::utf8_string(text.c_str()), 0) : int(id);
    // A modal loop needs the message manager; asking without creating keeps this call from
    // starting one as a side effect.
    if (!juce::MessageManager::getInstanceWithoutCreating()) return 0;
#if JUCE_MODAL_LOOPS_PERMITTED
    // Items are drawn by our own components so that the highlighted one can
    // be told to the shared menu callback while the menu is open.
    juce::PopupMenu shown(menu);
    popup_wrap_items(shown, options);
    // A named local, so it lives until showMenu has returned and covers the whole time the menu is
    // open.
    HighlightWatcher watcher(shown,
                             [](const juce::PopupMenu::Item &item) { JPopupMenuCallback::shared().itemHighlighted(item); });
    return shown.showMenu(options);
#else
    juce::ignoreUnused(options);
    return 0;
#endif
}

const std::vector<OfferedItem> &popup_last_offered() { return g_offered; }
long popup_show_count() { return g_show_count; }

juce::PopupMenu popup_from_menu(t_menu *menu, MenuCommandSource *source, bool plain) {
    return menu_popup(menu, source, plain, 0);
}

namespace {

juce::PopupMenu native_popup(sysmenu *m, int depth) {
    juce::PopupMenu out;
    if (!m || depth >= kMaxDepth) return out;
    for (const os::MenuItem &item : m->items) {
        if (item.separator) {
            out.addSeparator();
            continue;
        }
        std::string shortcut;
        // This call also fills shortcut, so it has to come before the entry reads it below.
        juce::String text = kiv::utf8_string(os::menu_displaytext(item.text, &shortcut).c_str());
        if (item.submenu) {
            out.addSubMenu(text, native_popup(item.submenu, depth + 1), item.enabled, nullptr, item.checked);
            continue;
        }
        juce::PopupMenu::Item entry(text);
        entry.itemID = item.id;
        // Id 0 is also what a dismissed popup returns, so an item with that id could not be told
        // from no choice and is shown disabled.
        entry.isEnabled = item.enabled && item.id != 0;
        entry.isTicked = item.checked;
        entry.shortcutKeyDescription = kiv::utf8_string(shortcut.c_str());
        out.addItem(std::move(entry));
    }
    return out;
}

juce::PopupMenu menu_popup(t_menu *menu, MenuCommandSource *source, bool plain, int depth) {
    juce::PopupMenu out;
    if (!menu || !menu->items || depth >= kMaxDepth) return out;
    for (t_jmenuitem *item : *menu->items) {
        if (item->kind == 3) {
            out.addSeparator();
            continue;
        }
        // Text and tick come from the native item at the same position, while the enabled state
        // comes from the menu item record. Without a native item the text is empty and the tick is
        // off.
        os::MenuItem *native = os::menu_item(menu->native, item->position);
        juce::String text = kiv::utf8_string(native ? os::menu_displaytext(native->text).c_str() : "");
        bool checked = native && native->checked;
        bool enabled = item->enabled != 0;
        // The order of the cases matters: sub-menus and section headers are handled before plain
        // is looked at, so they keep their form in a plain menu too.
        if (item->submenu) {
            out.addSubMenu(text, menu_popup(item->submenu, source, plain, depth + 1), enabled, nullptr, checked);
        } else if (item->command && (item->command->flags & JCOMMAND_SECTIONHEADER)) {
            out.addSectionHeader(text);
        } else if (source && !plain && item->id && source->has_command(int(item->id))) {
            source->add_command_item(out, int(item->id), text, item);
        } else {
            // An item's own id is kept, so the choice can be traced back to it; id 0 takes the
            // next counter value.
            int id = item->id ? int(item->id) : int(g_plain_id++);
            out.addItem(id, text, enabled, checked);
        }
    }
    return out;
}

}  // namespace

long command_for_keypress(const juce::KeyPress &key) {
    os::AccelTable *table = os::accelerators_current();
    if (!table) return 0;
    int code = key.getKeyCode();
    uint16_t vk = 0;
    if (code >= juce::KeyPress::F1Key && code <= juce::KeyPress::F1Key + 23) {
        // The offset from F1 is carried over, so F5, four after F1, becomes VK_F1_KEY + 4.
        vk = uint16_t(os::VK_F1_KEY + (code - juce::KeyPress::F1Key));
    } else if (code == juce::KeyPress::deleteKey) {
        vk = os::VK_DELETE_KEY;
    } else {
        uint8_t shift = 0;
        uint32_t ch = uint32_t(code);
        // Letters are looked up as capitals: 'a' (97) becomes 'A' (65). Shift is therefore judged
        // by the modifiers below and not by the letter's case.
        if (ch >= 'a' && ch <= 'z') ch = ch - 'a' + 'A';
        if (!os::accel_vkey_for_char(ch, &vk, &shift)) return 0;
    }
    juce::ModifierKeys mods = key.getModifiers();
    // The flags describe the modifiers held during the press; the shift value filled by the
    // character lookup is not used.
    uint8_t flags = 0;
    if (mods.isShiftDown()) flags |= os::ACCEL_SHIFT;
    if (mods.isCtrlDown()) flags |= os::ACCEL_CONTROL;
    if (mods.isAltDown()) flags |= os::ACCEL_ALT;
    return os::accel_translate(table, vk, flags);
}

}  // namespace kiv::shell
