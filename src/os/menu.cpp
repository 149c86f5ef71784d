// Native menu nodes and the sysmenu calls over them.
#include "os/menu.h"

#include <cstdlib>
#include <cstring>

#include "kiv/charset.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "os/testanswer.h"

namespace kiv::os {
namespace {

// Keeps menus as plain lists of items, which the exported calls address by 1-based position and
// change in place. Item and title texts are limited to what fits a 512-byte buffer with its
// terminator. Inserting a menu adds an item to the shared application bar that points to the menu,
// then calls the refresher hook. Popups and the help menu go through hooks as well, and a missing
// hook gives a neutral answer. Submenus are shared pointers that no item frees.
constexpr size_t kTextMax = SYSMENU_TEXT_MAX - 1;  // 511 bytes of text

PopupPresenter g_presenter = nullptr;
BarRefresher g_refresher = nullptr;
HelpFinder g_helpfinder = nullptr;

// Cuts a text to at most 511 bytes without splitting a UTF-8 sequence.
std::string cut(const std::string &text) {
    if (text.size() <= kTextMax) return text;
    size_t n = kTextMax;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
    return text.substr(0, n);
}

// Every ampersand written twice; stops when the 512-byte buffer would be full.
std::string doubled(const char *text) {
    std::string out;
    for (const char *p = text ? text : ""; *p; ++p) {
        size_t need = (*p == '&') ? 2 : 1;
        // A doubled ampersand needs two free bytes; with 510 bytes used it is left out whole,
        // since half a pair would read as a mnemonic mark.
        if (out.size() + need > kTextMax) break;
        out += *p;
        if (*p == '&') out += '&';
    }
    return cut(out);
}

// dst must have room for 512 bytes: up to 511 of text and the terminator.
void copy_out(const std::string &text, char *dst) {
    if (!dst) return;
    std::string t = cut(text);
    std::memcpy(dst, t.c_str(), t.size() + 1);
}

}  // namespace

sysmenu *menu_create() { return new sysmenu(); }

// The pointer refers into the item vector, so inserting or deleting items in that menu can
// invalidate it.
MenuItem *menu_item(sysmenu *m, long position) {
    if (!m || position < 1 || position > long(m->items.size())) return nullptr;
    return &m->items[size_t(position - 1)];
}

void menu_setdata(sysmenu *m, void *data) {
    if (m) m->data = data;
}
void *menu_getdata(sysmenu *m) { return m ? m->data : nullptr; }

// "Save &As\tCtrl+S" gives "Save As" with the shortcut "Ctrl+S", and "A && B" gives "A & B".
std::string menu_displaytext(const std::string &text, std::string *shortcut) {
    size_t tab = text.find('\t');
    std::string head = text.substr(0, tab);
    if (shortcut) *shortcut = (tab == std::string::npos) ? std::string() : text.substr(tab + 1);
    std::string out;
    for (size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '&') {
            if (i + 1 < head.size() && head[i + 1] == '&') {
                out += '&';
                ++i;
            }
            continue;  // a mnemonic mark (or a lone trailing "&")
        }
        out += head[i];
    }
    return out;
}

// Created once and never freed, so the pointer stays valid for the whole run.
sysmenu *menu_appbar() {
    static sysmenu *bar = menu_create();
    return bar;
}
sysmenu *menu_savedbar() {
    static sysmenu *bar = menu_create();
    return bar;
}

void menu_set_popup_presenter(PopupPresenter presenter) { g_presenter = presenter; }
void menu_set_bar_refresher(BarRefresher refresher) { g_refresher = refresher; }
void menu_set_help_finder(HelpFinder finder) { g_helpfinder = finder; }

// An item that opens a submenu is not matched itself, only searched. A match whose id is 0 looks
// the same to the caller as no match.
long menu_find_id_by_text(sysmenu *m, const std::string &text) {
    if (!m) return 0;
    for (MenuItem &item : m->items) {
        if (item.separator) continue;
        if (!item.submenu && menu_displaytext(item.text) == text) return item.id;
        if (item.submenu) {
            long id = menu_find_id_by_text(item.submenu, text);
            if (id) return id;
        }
    }
    return 0;
}

}  // namespace kiv::os

using namespace kiv::os;

extern "C" {

KIV_API sysmenu *sysmenu_new(long id, const char *title) {
    sysmenu *m = menu_create();
    m->record = new MenuRecord();
    m->record->id = id;
    m->record->title = cut(title ? title : "");
    return m;
}

// Frees the node and its record only. Items elsewhere that point to this menu are left alone, so
// they must be removed first.
KIV_API void sysmenu_dispose(sysmenu *m) {
    if (!m) return;
    delete m->record;
    delete m;
}

KIV_API long sysmenu_getid(sysmenu *m) {
    if (!m || !m->record) return 0;
    // Only the low 16 bits are reported: an id of 65537 reads as 1.
    return long(uint16_t(m->record->id & 0xFFFF));
}

KIV_API const char *sysmenu_gettitle(sysmenu *m, char *dst) {
    if (!m || !m->record || !dst) return nullptr;
    copy_out(m->record->title, dst);
    return dst;
}

// The returned record pointer only signals success; the stored value is read back with
// sysmenu_getowner.
KIV_API void *sysmenu_setreference(sysmenu *m, void *, void *value) {
    if (!m || !m->record) return nullptr;
    m->record->reference = value;
    return m->record;
}

KIV_API void *sysmenu_getowner(sysmenu *m) {
    if (!m || !m->record) return nullptr;
    return m->record->reference;
}

KIV_API void sysmenu_insert(sysmenu *m, long before) {
    // A before value with bit 0x8000 set leaves the bar unchanged and skips the refresh too.
    if (before & 0x8000) return;
    if (m) {
        sysmenu *bar = menu_appbar();
        MenuItem item;
        item.text = m->record ? m->record->title : std::string();
        item.submenu = m;
        item.id = uint16_t(m->record ? m->record->id : 0);
        // Zero, or an id that no bar item has, leaves this at the end, so the menu is appended.
        auto at = bar->items.end();
        if (before != 0) {
            for (auto it = bar->items.begin(); it != bar->items.end(); ++it)
                if (it->id == uint16_t(before)) {
                    at = it;
                    break;
                }
        }
        bar->items.insert(at, item);
    }
    sysmenu_updatemenubars();
}

KIV_API void sysmenu_appendrawitem(sysmenu *m, const char *text) {
    if (!m) return;
    MenuItem item;
    item.text = cut(text ? text : "");
    m->items.push_back(item);
}

KIV_API void sysmenu_appenditem(sysmenu *m, const char *text) {
    if (!m) return;
    const char *t = text ? text : "";
    size_t n = std::strlen(t);
    // A slash just before the last byte, as in "Open/O", keeps the text raw, unless it starts with
    // a digit: "1/2" takes the other path and has its ampersands doubled.
    if (n >= 2 && t[n - 2] == '/' && !(t[0] >= '0' && t[0] <= '9')) {
        sysmenu_appendrawitem(m, t);
        return;
    }
    // The placeholder creates the item, so that sysmenu_settext can then address it as the last
    // position.
    sysmenu_appendrawitem(m, "C");
    sysmenu_settext(m, long(m->items.size()), t);
}

KIV_API void sysmenu_appendseparator(sysmenu *m) {
    if (!m) return;
    MenuItem item;
    item.separator = true;
    m->items.push_back(item);
}

// Stores the text with its ampersands as given, so single ones still act as marks; sysmenu_settext
// doubles them to show them literally.
KIV_API void sysmenu_processitemtext(sysmenu *m, long item, const char *text) {
    if (MenuItem *it = menu_item(m, item)) it->text = cut(text ? text : "");
}

KIV_API void sysmenu_settext(sysmenu *m, long item, const char *text) {
    if (MenuItem *it = menu_item(m, item)) it->text = doubled(text);
}

// dst is left untouched when the position does not exist.
KIV_API void sysmenu_gettext(sysmenu *m, long item, char *dst) {
    if (MenuItem *it = menu_item(m, item)) copy_out(it->text, dst);
}

KIV_API void sysmenu_checkitem(sysmenu *m, long item, long checked) {
    if (MenuItem *it = menu_item(m, item)) it->checked = checked != 0;
}

// A missing item reads as unchecked, so place is written whenever it is not null.
KIV_API void sysmenu_getcheck(sysmenu *m, long item, short *place) {
    if (!place) return;
    MenuItem *it = menu_item(m, item);
    *place = (it && it->checked) ? 1 : 0;
}

KIV_API void sysmenu_setitem(sysmenu *m, long item, long enabled) {
    if (MenuItem *it = menu_item(m, item)) it->enabled = enabled != 0;
}

KIV_API void sysmenu_cmdid_set(sysmenu *m, long item, long id) {
    // Ids are stored in 16 bits; a larger value is reported here and not silently truncated.
    if (id > 0xFFFF || id < 0) {
        error("sysmenu_cmdid_set: id out of range");
        return;
    }
    if (MenuItem *it = menu_item(m, item)) it->id = uint16_t(id);
}

KIV_API void sysmenu_assignsubmenu(sysmenu *m, long item, sysmenu *submenu) {
    if (MenuItem *it = menu_item(m, item)) it->submenu = submenu;
}

// Later items move down one position, so a loop deleting several should run from the end.
KIV_API void sysmenu_deleteitem(sysmenu *m, long item) {
    if (!menu_item(m, item)) return;
    m->items.erase(m->items.begin() + (item - 1));
}

KIV_API void sysmenu_deleteallitems(sysmenu *m) {
    if (m) m->items.clear();
}

KIV_API long sysmenu_itemcount(sysmenu *m) { return m ? long(m->items.size()) : 0; }

// Copies only texts: the new items have id 0, are enabled and unchecked, and have no submenu.
KIV_API void sysmenu_copyitems(sysmenu *src, long first, long count, sysmenu *dst, long after) {
    if (!src || !dst || first < 1 || count <= 0) return;
    long available = long(src->items.size()) - first + 1;
    if (available <= 0) return;
    // Asking for 5 items from position 3 of a 4-item menu copies 2.
    if (count > available) count = available;
    if (after < 0) after = 0;
    if (after > long(dst->items.size())) after = long(dst->items.size());
    for (long i = 0; i < count; ++i) {
        std::string text = cut(src->items[size_t(first - 1 + i)].text);
        char *nfc = nullptr;
        // When normalising fails, the text is copied as it was. The buffer handed back belongs to
        // this code and is freed after the copy.
        if (charset_utf8_nfc(text.c_str(), long(text.size()), &nfc, nullptr) && nfc) {
            text = nfc;
            sysmem_freeptr(nfc);
        }
        // The fetched text already has its ampersands doubled; it is set as it
        // is, so that the copy shows what the original shows.
        MenuItem item;
        item.text = "C";
        dst->items.insert(dst->items.begin() + after + i, item);
        // after counts the items in front of the copies, so the item at index after + i has the
        // 1-based position after + i + 1.
        sysmenu_processitemtext(dst, after + i + 1, text.c_str());
    }
}

KIV_API long sysmenu_cmdid_popup(sysmenu *m, long x, long y, long) {
    if (!m) return 0;
    long id = 0;
    std::string text;
    bool by_text = false;
    // A prepared test answer comes first, so no popup is shown and no presenter is needed.
    if (testanswer_take_popup(&id, &text, &by_text)) return by_text ? menu_find_id_by_text(m, text) : id;
    // The system's popups close on an auto-repeated Alt key-down when opened
    // with Alt held; the UI library's popups do not, so no key hook is needed.
    return g_presenter ? g_presenter(m, x, y) : 0;
}

KIV_API long sysmenu_gethelp(sysmenu **place) {
    sysmenu *help = g_helpfinder ? g_helpfinder() : nullptr;
    if (place) *place = help;
    // 0 means a help menu was found and 0xFFFF that there is none; place is then set to null.
    return help ? 0 : 0xFFFF;
}

KIV_API long sysmenu_deletemh(sysmenu *m) { return m != nullptr; }

KIV_API void sysmenu_setfont(void *) { post_bug("sysmenu_setfont: no longer supported"); }
KIV_API long sysmenu_popup(void *) {
    error("sysmenu_popup: not supported on windows");
    return 0;
}
KIV_API long sysmenu_menufromid(long) {
    error("sysmenu_menufromid: not implemented on windows yet");
    return 0;
}
KIV_API void sysmenu_setshortcut(void *) {}
KIV_API void sysmenu_delete(void *) {}
KIV_API void sysmenu_insertsubmenu(void *) {}

KIV_API void sysmenu_updatemenubars(void) {
    if (g_refresher) g_refresher();
}

KIV_API void sysmenu_copymenuitems(sysmenu *src, sysmenu *dst) {
    if (!src || !dst || src == dst) return;
    for (size_t i = 0; i < src->items.size(); ++i) {
        MenuItem copy = src->items[i];
        copy.text = cut(copy.text);
        // Copies go in by source index, ahead of what dst already holds: A, B copied into X gives
        // A, B, X.
        size_t at = i < dst->items.size() ? i : dst->items.size();
        dst->items.insert(dst->items.begin() + long(at), copy);
    }
}

KIV_API void sysmenu_refreshmenubars(void) {
    sysmenu *bar = menu_appbar();
    // The bar is emptied first, otherwise the old entries would remain behind the copies. The
    // copies share their submenus with the saved bar.
    bar->items.clear();
    sysmenu_copymenuitems(menu_savedbar(), bar);
    sysmenu_updatemenubars();
}

KIV_API void sysmenu_destroy(sysmenu *m) {
    if (!m) return;
    while (!m->items.empty()) m->items.pop_back();
    sysmenu_dispose(m);
}

}  // extern "C"
