// Cell kind 5: the cell's current choice drawn as text beside stepper arrows;
// a press or activation pops up the menu of choices and sends the one picked.
// Four menus, by option: fonts (0x2: the font panel's recent and favourite
// fonts), styles (0x40), numbered items (0x1: the item's number is sent) and
// plain items (the item's own atom is sent).

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/preferences.h"
#include "dataview/cells.h"
#include "dataview/client.h"
#include "graphics/graphics.h"
#include "graphics/themes.h"
#include "kiv/jpopupmenu.h"
#include "kiv/themes.h"
#include "shell/popupmenu.h"
#include "kiv/object.h"
#include "kiv/string.h"
#include "kiv/styles.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"
#include "os/utf8string.h"

namespace kiv {

namespace {

// Capacity in atoms of the stack buffer the client fills with choices; it is passed along as the
// limit.
constexpr long kMenuRoom = 512;
constexpr long kAtomRoom = 64;
// The ids of the font menu's fixed items.
constexpr long kShowFonts = 1, kClear = 2, kFirstFavorite = 1000, kAddFavorite = 2000;

juce::String tr(const char *text) { return kiv::utf8_string(str_tr(text)); }

// One atom as the cell shows it: symbols unquoted and unescaped, the empty
// symbol (a cleared font or style) as no text.
juce::String atom_text(const atom *a) {
    // Symbols are compared by pointer, as gensym gives one symbol per distinct name.
    if (atom_gettype(a) == atomtype_sym && atom_getsym(a) == gensym("")) return {};
    char *text = nullptr;
    long size = 0;
    atom_gettext(1, a, &size, &text, 0x2);
    juce::String out = text ? kiv::utf8_string(text) : juce::String();
    // The text buffer is allocated by atom_gettext and belongs to the caller, so it is freed once
    // copied into the string.
    if (text) sysmem_freeptr(text);
    return out;
}

// A disabled ancestor disables the cell as well, so the whole parent chain is walked.
bool disabled_here(const juce::Component &c) {
    for (const juce::Component *p = &c; p; p = p->getParentComponent())
        if (!p->isEnabled()) return true;
    return false;
}

// The list is taken by value, so the provider's own order is untouched. The order is by bytes:
// "Zapf" sorts before "arial", as capitals have lower codes.
std::vector<symbol *> sorted(std::vector<symbol *> names) {
    std::sort(names.begin(), names.end(), [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    return names;
}

bool has_name(const std::vector<symbol *> &names, symbol *s) {
    return std::find(names.begin(), names.end(), s) != names.end();
}

}  // namespace

t_jpopupmenu *dataview_newmenu() {
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu) return nullptr;
    jpopupmenu_setstandardstyle(menu, 1, 0, 0);
    // The header colour is overridden only when the theme defines one; otherwise the look and feel
    // keeps its own.
    if (jcolor_lookup(gensym("inspector_menuheader")))
        shell::jpopupmenu_lookandfeel(menu).setColour(juce::PopupMenu::headerTextColourId,
                                                       themes::colour("inspector_menuheader"));
    return menu;
}

// Moves the rectangle up by the height of what precedes the wanted item, so that a menu opened
// there has this item over the cell. Headers add half a font height each, on top of being counted
// as items. With item 3, one header, font height 12 and item height 20, it goes up by 6 + 2 + 60 =
// 68. The height of 1 leaves only a top edge to open from.
juce::Rectangle<int> dataview_alignmenurect(juce::Rectangle<int> r, long item, int dx, double fontHeight,
                                            long headers) {
    int idealWidth = 0, idealHeight = 0;
    juce::LookAndFeel::getDefaultLookAndFeel().getIdealPopupMenuItemSize("Foo", false, int(fontHeight * 1.6),
                                                                         idealWidth, idealHeight);
    r.setX(r.getX() + dx);
    r.setY(r.getY() - int(fontHeight * 0.5 * double(headers) + 2 + double(item) * idealHeight));
    r.setHeight(1);
    return r;
}

MenuCustomComponent::MenuCustomComponent(DataViewComponent &owner, uint32_t options, void *extra)
    : DataTableComponent(owner, options, extra) {}

void MenuCustomComponent::updateFromClient() {
    // Only the numbered menu caches its value. The other kinds read the cell when they paint or
    // open, and under option 0x4 the view paints the cell, so no index is needed.
    if (isIndexMenu() && !(options & 0x4)) currentIndex = int32_t(owner.getCellLong(section, row, columnId));
}

// A numbered cell holds only an index, so the client is asked for the list of choices to find its
// text. An index outside the list gives no text.
juce::String MenuCustomComponent::currentText() {
    if (isIndexMenu()) {
        atom items[kMenuRoom];
        char *enabled = nullptr;
        long current = -1;
        const long count = dataview_client_cellmenu(owner.getDataView(), owner.cellColumnName(columnId),
                                                    owner.cellRowRef(section, row), kMenuRoom, items, &enabled,
                                                    &current);
        // The enabled flags are not needed for the text, but the array is handed to the caller and
        // must be freed.
        if (enabled) sysmem_freeptr(enabled);
        if (currentIndex >= 0 && currentIndex < count) return atom_text(&items[currentIndex]);
        return {};
    }
    atom value[kAtomRoom];
    long n = kAtomRoom;
    if (owner.getCellValue(section, row, columnId, &n, value) == 0 && n >= 1) return atom_text(&value[0]);
    return {};
}

void MenuCustomComponent::paint(juce::Graphics &g) {
    const int w = getWidth(), h = getHeight();
    // Under this option the view draws the cell like an ordinary one, selection included, and no
    // arrows are added.
    if (options & 0x4) {
        owner.paintCell(g, section, row, columnId, w, h,
                        owner.getTable() && owner.getTable()->isSectionRowSelected(section, row));
        return;
    }
    juce::Colour colour = owner.getCellTextColour(section, row, columnId);
    const juce::String text = currentText();
    int indent = 0;
    if (text.isNotEmpty()) {
        const juce::Colour c = disabled_here(*this) ? colour.withMultipliedAlpha(0.5f) : colour;
        // The arrows start 6 pixels after the indent and the text 14 after it, so a 100 pixel cell
        // with indent 10 has its text at 24 with 76 pixels of room. With no text the indent stays
        // 0.
        indent = int(owner.getCellIndent(section, row, columnId));
        owner.drawCellText(g, c, text, indent + 14, w - indent - 14, h, 0, false);
    }
    dataview_drawstepperarrows(g, colour, indent + 6, h);
}

void MenuCustomComponent::mouseDown(const juce::MouseEvent &) {
    // A press while a menu is already up must not open a second one.
    if (owner.isMenuShowing()) return;
    showMenu();
}

bool MenuCustomComponent::activate() {
    showMenu();
    return true;
}

// The value may be a symbol or a string object; both become a symbol, so the menus can compare it
// by pointer. A failed read, an empty value or another type gives the empty symbol, which stands
// for no choice.
symbol *MenuCustomComponent::currentSymbol() {
    atom value[kAtomRoom];
    long n = kAtomRoom;
    if (owner.getCellValue(section, row, columnId, &n, value) != 0 || n < 1) return gensym("");
    if (atom_gettype(&value[0]) == atomtype_sym) return atom_getsym(&value[0]);
    if (atom_gettype(&value[0]) == atomtype_obj) {
        void *o = atom_getobj(&value[0]);
        if (o && object_classname(o) == gensym("string")) {
            if (const char *s = string_getptr(static_cast<string *>(o))) return gensym(s);
        }
    }
    return gensym("");
}

// Fills the menu and keeps both font lists in members, because showMenu later turns the returned
// id back into an index into them. The position and header count are set only if the current font
// is among the recent ones; otherwise the position stays -1 and the menu opens below the cell.
void MenuCustomComponent::buildFontMenu(::t_jpopupmenu *menu, symbol *current, long &position, long &headers) {
    const FontListSeams &fonts = dataview_fontlists();
    const bool clear = (options & 0x20) != 0;
    // Clear takes id 2 when present and pushes the recent fonts up by one. Without it the first
    // recent font has id 2, with it id 3, and showMenu subtracts the same amount.
    const long skip = clear ? 1 : 0;
    jpopupmenu_additem(menu, kShowFonts, tr("Show Fonts").toRawUTF8(), nullptr, 0, (options & 0x10) ? 1 : 0, nullptr);
    if (clear) jpopupmenu_additem(menu, kClear, tr("Clear").toRawUTF8(), nullptr, 0, 0, nullptr);
    recentFonts = sorted(fonts.recent ? fonts.recent((options & 0x80) != 0) : std::vector<symbol *>{});
    if (!recentFonts.empty()) {
        jpopupmenu_addseparator(menu);
        jpopupmenu_addheader(menu, (tr("Recently Used") + ":").toRawUTF8());
        for (size_t i = 0; i < recentFonts.size(); ++i) {
            const bool ticked = recentFonts[i] == current;
            jpopupmenu_additem(menu, long(i) + 2 + skip, recentFonts[i]->name, nullptr, ticked, 0, nullptr);
            if (ticked) {
                // The position counts rows, not ids: Show Fonts, the separator and the header come
                // before the first recent font, which is therefore at 3, or at 4 when Clear is
                // shown.
                position = long(i) + 3 + skip;
                headers = 1;
            }
        }
    }
    favoriteFonts = sorted(fonts.favorites ? fonts.favorites() : std::vector<symbol *>{});
    const bool favorite = has_name(favoriteFonts, current);
    if (!favoriteFonts.empty()) {
        jpopupmenu_addseparator(menu);
        jpopupmenu_addheader(menu, (tr("Favorites") + ":").toRawUTF8());
        // Favourites are numbered from 1000, which keeps them apart from recent fonts as long as
        // either list stays under about a thousand names.
        for (size_t i = 0; i < favoriteFonts.size(); ++i)
            jpopupmenu_additem(menu, kFirstFavorite + long(i), favoriteFonts[i]->name, nullptr, 0, 0, nullptr);
        if (!favorite) jpopupmenu_addseparator(menu);
    }
    // The item is offered only for a named font that is not a favourite yet.
    if (!favorite && current != gensym("")) {
        const juce::String item = tr("Add %s to Favorites").replace("%s", kiv::utf8_string(current->name));
        jpopupmenu_additem(menu, kAddFavorite, item.toRawUTF8(), nullptr, 0, 0, nullptr);
    }
}

void MenuCustomComponent::showMenu() {
    // The client may remove the view or this cell while the menu runs.
    juce::Component::SafePointer<MenuCustomComponent> self(this);
    juce::Component::SafePointer<DataViewComponent> view(&owner);
    if (disabled_here(*this)) return;
    jdataview *dv = owner.getDataView();
    symbol *colname = owner.cellColumnName(columnId);
    void *rowref = owner.cellRowRef(section, row);
    ::t_jpopupmenu *menu = nullptr;
    long position = -1, headers = 0;
    symbol *current = gensym("");
    atom items[kMenuRoom];
    long count = 0;
    if (isFontMenu()) {
        menu = dataview_newmenu();
        current = currentSymbol();
        buildFontMenu(menu, current, position, headers);
    } else if (isStyleMenu()) {
        current = currentSymbol();
        menu = static_cast<::t_jpopupmenu *>(style_getmenu(owner.getViewCompanion(), current, 0, &position, &headers));
        if (!menu) return;
    } else {
        char *enabled = nullptr;
        long chosen = -1;
        count = dataview_client_cellmenu(dv, colname, rowref, kMenuRoom, items, &enabled, &chosen);
        // With fewer than two choices there is nothing to pick from, so no menu opens, but the
        // flags array still has to be freed.
        if (count < 2) {
            if (enabled) sysmem_freeptr(enabled);
            return;
        }
        menu = dataview_newmenu();
        for (long i = 0; i < count; ++i) {
            const char *text = atom_string(&items[i]);
            if (text && std::strcmp(text, "-") == 0) {
                jpopupmenu_addseparator(menu);
                // A separator uses up its index, so ids stay in step with the items array. For the
                // choices a, - and b the ids are 1 and 3, and picking b returns 3 and reads
                // items[2].
                continue;
            }
            // A missing flags array means that every item is enabled.
            const bool off = enabled && enabled[i] == 0;
            jpopupmenu_additem(menu, i + 1, text ? text : "", nullptr, i == chosen, off ? 1 : 0, nullptr);
        }
        if (enabled) sysmem_freeptr(enabled);
        position = chosen;
    }

    // The flag is up while the popup call blocks, which is what makes mouseDown ignore presses in
    // the meantime.
    owner.setMenuShowing(true);
    juce::Rectangle<int> target = getScreenBounds();
    // With no current item to line up, the menu opens at the cell's lower left corner.
    if (position < 0)
        target = {target.getX(), target.getBottom(), 1, 1};
    else
        target = dataview_alignmenurect(target, position, 0, double(jfont_default_lineheight(0)), headers);
    const long c = jpopupmenu_popup(menu, jgraphics_point{double(target.getX()), double(target.getY())}, 0);
    if (view) owner.setMenuShowing(false);

    // Zero means that the menu was dismissed without a choice, which is why item ids start at 1.
    if (c != 0 && view) {
        jdataview_section *s = section;
        const int r = row, col = columnId;
        // Each real choice opens a change, even Show Fonts and Add to Favorites, which send no
        // value to the cell.
        owner.beginCellChange(s, r, col);
        auto send_symbol = [&](symbol *name) {
            atom a;
            atom_setsym(&a, name);
            owner.setCellValue(s, r, col, 1, &a);
        };
        if (isIndexMenu()) {
            // Ids start at 1 and the stored number at 0, so the third entry returns 3 and sends 2.
            owner.setCellLong(s, r, col, c - 1);
        } else if (isFontMenu()) {
            const long skip = (options & 0x20) ? 1 : 0;
            if (c == kShowFonts) {
                owner.showFontPanel();
            } else if (skip && c == kClear) {
                send_symbol(gensym(""));
            } else if (c == kAddFavorite) {
                if (auto add = dataview_fontlists().addfavorite) add(current);
            } else if (c < kFirstFavorite) {
                const long i = c - 2 - skip;
                // The index is checked against the list before use, so an id that matches no font
                // sends nothing.
                if (i >= 0 && i < long(recentFonts.size())) send_symbol(recentFonts[size_t(i)]);
            } else {
                const long i = c - kFirstFavorite;
                if (i >= 0 && i < long(favoriteFonts.size())) send_symbol(favoriteFonts[size_t(i)]);
            }
        } else if (isStyleMenu()) {
            symbol *name = nullptr;
            // A style is sent only if the handler succeeds and returns a name; other entries of
            // that menu may do their work without one.
            if (style_handlemenu(owner.getViewCompanion(), c, &name) == 0 && name) send_symbol(name);
        } else if (c >= 1 && c <= count) {
            owner.setCellValue(s, r, col, 1, &items[c - 1]);
        }
        // Sending the value may have removed the view or only this cell, so each is tested again
        // before its own last step.
        if (view) owner.endCellChange(s, r, col);
        if (self) {
            updateFromClient();
            repaint();
        }
    }
    // The menu is owned here and is destroyed whether or not something was chosen.
    jpopupmenu_destroy(menu);
}

}  // namespace kiv
