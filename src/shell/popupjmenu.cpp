// The drawing API's popup menus (jpopupmenu): a UI-library popup menu with a
// look-and-feel of its own that carries the menu's font, colours and item
// metrics; shown modally through popup_show. Also the menu-item row painter
// that the runtime's own components use.
#include <cmath>
#include <cstring>

#include "app/preferences.h"
#include "graphics/graphics.h"
#include "graphics/svg.h"
#include "graphics/themes.h"
#include "kiv/jpatcher.h"
#include "kiv/jpopupmenu.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "os/menu.h"
#include "shell/lookandfeel.h"
#include "shell/popupitems.h"
#include "shell/popupmenu.h"
#include "os/utf8string.h"

struct t_jpopupmenu {
    std::unique_ptr<kiv::shell::JPopupMenuLookAndFeel> laf;  // declared first: outlives the menu
    juce::PopupMenu menu;
};

namespace kiv::shell {

namespace {
// The view's own conversion (its "canvastoscreen" message), false when the
// view has no canvas to place the box on.
bool view_canvastoscreen(void *view, double x, double y, long *sx, long *sy) {
    // The outputs are written only after a successful conversion, so a failed call leaves sx and
    // sy as they were.
    int32_t ix = 0, iy = 0;
    if (patcherview_canvas_to_screen(view, x, y, &ix, &iy) != KIV_ERR_NONE) return false;
    *sx = ix;
    *sy = iy;
    return true;
}
}  // namespace

// Returns the one shared table by reference: replacing its entry changes how every later box
// placement is computed. The entry may be null, in which case box_screen_rect reports failure.
PopupViewSeams &popup_view_seams() {
    static PopupViewSeams seams{&view_canvastoscreen};
    return seams;
}

namespace {

// nearbyint rounds halves to the even number in the default rounding mode; the small bias makes
// them go up instead. So 2.5 becomes 3 rather than 2, and -2.5 becomes -2.
int round_point(double v) { return int(std::nearbyint(v + 0.000000015)); }

// Whole-number screen rectangle of the box in the view, null when the view
// cannot place it (no canvas-to-screen conversion yet).
bool box_screen_rect(void *box, void *view, double zoom, juce::Rectangle<int> *out, double dx = 0) {
    if (!box || !view || !popup_view_seams().canvastoscreen) return false;
    rect r{};
    if (jbox_get_rect_for_view(box, view, &r) != 0) return false;
    long sx = 0, sy = 0;
    // dx is added before the conversion, so it counts in canvas units and follows whatever scaling
    // the view applies.
    if (!popup_view_seams().canvastoscreen(view, r.x + dx, r.y, &sx, &sy)) return false;
    // The size is cut to whole numbers before and after scaling: a width of 50.9 at zoom 1.5 gives
    // 50, then 75, not 76. The position isn't multiplied, as the conversion already yields screen
    // coordinates.
    const int w = int(int(r.width) * zoom), h = int(int(r.height) * zoom);
    *out = juce::Rectangle<int>(int(sx), int(sy), w, h);
    return true;
}

// Every show function ends here: the default item is kept visible and, in
// style-2 menus, also highlighted when the menu opens; scale is the menu's
// zoom; centred asks for the menu centred on the target's top.
long show(t_jpopupmenu *m, const juce::Rectangle<int> &target, long defitem, float scale = 1.0f,
          bool centred = false, int menuHeight = 0) {
    // A null or empty menu returns 0 without opening anything, so the popup functions that pass
    // their menu straight through need no check of their own.
    if (!m || m->menu.getNumItems() == 0) return 0;
    PopupRequest request;
    request.target = target;
    // Zero and negative ids both mean no default item, which is how the -1 from
    // jpopupmenu_default_options works.
    request.defaultItem = defitem > 0 ? int(defitem) : 0;
    request.preselect = m->laf->menuStyle == 2;
    request.scale = scale;
    request.centred = centred;
    request.menuHeight = menuHeight;
    PopupOptionsHolder holder;  // outlives the modal show below
    return popup_show(m->menu, popup_options(request, holder));
}

// One item's ideal size: its own component's, else the look-and-feel's.
void item_size(t_jpopupmenu *m, const juce::PopupMenu::Item &item, int standardHeight, int &w, int &h) {
    // w and h must come in initialised, since a custom component may leave them unchanged, as
    // HighlightItem does when it has no item.
    if (item.customComponent)
        item.customComponent->getIdealSize(w, h);
    else
        m->laf->getIdealPopupMenuItemSize(item.text, item.isSeparator, standardHeight, w, h);
}

// The size the menu's window would have: widest item and summed heights.
juce::Point<int> measure(t_jpopupmenu *m) {
    // Three items 20 high, the widest 120, with a border of 2 give 124 by 64.
    int w = 0, h = 0;
    for (juce::PopupMenu::MenuItemIterator it(m->menu); it.next();) {
        const juce::PopupMenu::Item &item = it.getItem();
        int iw = 0, ih = 0;
        item_size(m, item, -1, iw, ih);
        w = std::max(w, iw);
        h += ih;
    }
    // Nothing to measure gives a zero size rather than the border alone.
    if (w == 0 && h == 0) return {0, 0};
    const int border = m->laf->getPopupMenuBorderSize();
    return {w + 2 * border, h + 2 * border};
}

// The height of the menu's window as the UI library lays it out in one
// column: the items' heights (a trailing separator left out) and the border.
int window_height(t_jpopupmenu *m) {
    int h = 0, trailing = 0;
    for (juce::PopupMenu::MenuItemIterator it(m->menu); it.next();) {
        const juce::PopupMenu::Item &item = it.getItem();
        int iw = 0, ih = 0;
        item_size(m, item, 0, iw, ih);
        // Each height is held between 1 and 600 before it is summed, so an item that reports 0
        // still takes up one unit.
        ih = juce::jlimit(1, 600, ih);
        h += ih;
        // Reset by each item that isn't a separator, so only a separator in last place is
        // subtracted. Heights 20, 20 and a final separator of 8 give 48 - 8 = 40 plus the border.
        trailing = item.isSeparator ? ih : 0;
    }
    return h - trailing + 2 * m->laf->getPopupMenuBorderSize();
}

void apply_theme_colour(JPopupMenuLookAndFeel &laf, const char *name, int id) {
    t_jcolor *c = jcolor_lookup(gensym(name));
    // An unknown name or a zero fourth component keeps the colour the look-and-feel already has.
    if (!c || c->on[3] == 0) return;
    laf.setColour(id, juce::Colour(themes::pack(c->on)));
}

// Standard style 1: the theme's menu colours and the interface font in bold
// (size 0: 10.5).
void apply_standard_style(JPopupMenuLookAndFeel &laf, double size) {
    // The header colour isn't touched here; make_standard adds it for StandardPopup, while
    // jpopupmenu_setstandardstyle leaves it as it was.
    laf.font = jfont_make(interface_family().toRawUTF8(), 0, 1, size == 0 ? 10.5 : size);
    apply_theme_colour(laf, "menu_text", juce::PopupMenu::textColourId);
    apply_theme_colour(laf, "menu_background", KivLookAndFeel::menuBackgroundColourId);
    apply_theme_colour(laf, "menu_highlighted_text", juce::PopupMenu::highlightedTextColourId);
    apply_theme_colour(laf, "menu_highlighted_background", juce::PopupMenu::highlightedBackgroundColourId);
}

}  // namespace
}  // namespace kiv::shell

using namespace kiv;
using namespace kiv::shell;

extern "C" {

KIV_API t_jpopupmenu *jpopupmenu_create(void) {
    auto *m = new t_jpopupmenu;
    m->laf = std::make_unique<JPopupMenuLookAndFeel>();
    // The menu only refers to the look-and-feel and the record owns it. Later setters change that
    // same object in place, so the menu needn't be told again.
    m->menu.setLookAndFeel(m->laf.get());
    return m;
}

KIV_API void jpopupmenu_destroy(t_jpopupmenu *menu) { delete menu; }

KIV_API long jpopupmenu_clear(t_jpopupmenu *menu) {
    // Only the items go. Font, colours, style and metrics live in the look-and-feel and apply to
    // whatever is added next.
    if (menu) menu->menu.clear();
    return 0;
}

KIV_API void jpopupmenu_additem(t_jpopupmenu *menu, long itemid, const char *text, const jrgba *textcolor,
                                long checked, long disabled, jgraphics_surface *icon) {
    jpopupmenu_additemwithshortcut(menu, itemid, text, textcolor, checked, disabled, icon, nullptr, nullptr);
}

KIV_API void jpopupmenu_additemwithshortcut(t_jpopupmenu *menu, long itemid, const char *text,
                                            const jrgba *textcolor, long checked, long disabled,
                                            jgraphics_surface *icon, t_jsvg *svgicon, const char *shortcut) {
    // The order of the replacements matters: doubled ampersands are parked as a control character
    // while single ones are removed, then restored. "Cut && P&aste" becomes "Cut & Paste";
    // removing single marks first would lose both kinds.
    if (!menu) return;
    // "&&" shows as "&"; a single "&" is a mnemonic mark and is dropped.
    juce::PopupMenu::Item item(kiv::utf8_string(text ? text : "")
                                   .replace("&&", "\x01")
                                   .removeCharacters("&")
                                   .replace("\x01", "&"));
    // Use ids other than 0: the library takes 0 as nothing chosen, and show returns it for an
    // empty menu too.
    item.itemID = int(itemid);
    item.isEnabled = disabled == 0;
    item.isTicked = checked != 0;
    if (textcolor) item.colour = jrgba_to_juce(*textcolor);
    // The raster icon takes precedence. Once icon is given svgicon is ignored, even if the icon's
    // image isn't valid and the item ends up without a picture.
    if (icon) {
        if (icon->image.isValid()) {
            auto d = std::make_unique<juce::DrawableImage>();
            d->setImage(icon->image);
            item.image = std::move(d);
        }
    } else if (svgicon && svgicon->drawable) {
        // The item gets a drawable of its own, so it doesn't depend on how long svgicon lives.
        item.image = svgicon->drawable->createCopy();
    }
    if (shortcut && *shortcut) {
        // Only the last byte of the text counts, and the command modifier is always added: "x",
        // "Ctrl+x" and "Cmd-x" all describe command with x. The cast through unsigned char keeps
        // bytes above 127 from turning negative.
        const juce::juce_wchar c = juce::juce_wchar(static_cast<unsigned char>(shortcut[std::strlen(shortcut) - 1]));
        item.shortcutKeyDescription =
            "shortcut: " + juce::KeyPress(int(c), juce::ModifierKeys::commandModifier, c).getTextDescription();
    }
    menu->menu.addItem(std::move(item));
}

KIV_API void jpopupmenu_addownerdrawitem(t_jpopupmenu *menu, long itemid, void *owner) {
    if (!menu || !owner || object_isnogood(owner)) return;
    juce::PopupMenu::CustomComponent *component = nullptr;
    char chooses = 0;
    // The owner creates the component and returns it through the pointer argument. If it supplies
    // none, no item is added; otherwise ownership passes to the menu item, so the owner must not
    // delete it.
    object_method(owner, gensym("createitemcomponent"), menu, &component, &chooses);
    if (!component) return;
    // The component decides at its construction whether a click chooses it.
    menu->menu.addCustomItem(int(itemid), std::unique_ptr<juce::PopupMenu::CustomComponent>(component), nullptr);
}

KIV_API void jpopupmenu_addsubmenu(t_jpopupmenu *menu, const char *title, t_jpopupmenu *submenu, long disabled) {
    // The items are copied as they stand now: anything added to submenu afterwards doesn't show up
    // in menu, and the caller still has to destroy submenu.
    if (!menu || !submenu) return;
    // A sub-menu window draws with its parent's look-and-feel; the copy keeps
    // no reference to the submenu's own, which goes with the submenu record.
    juce::PopupMenu copy(submenu->menu);
    copy.setLookAndFeel(nullptr);
    menu->menu.addSubMenu(kiv::utf8_string(title ? title : ""), copy, disabled == 0);
}

KIV_API void jpopupmenu_addseparator(t_jpopupmenu *menu) {
    if (menu) menu->menu.addSeparator();
}

KIV_API void jpopupmenu_addseperator(t_jpopupmenu *menu) { jpopupmenu_addseparator(menu); }

KIV_API void jpopupmenu_addheader(t_jpopupmenu *menu, const char *text) {
    if (menu) menu->menu.addSectionHeader(kiv::utf8_string(text ? text : ""));
}

KIV_API void jpopupmenu_setfont(t_jpopupmenu *menu, jfont *font) {
    if (menu && font) menu->laf->font = font->font;
}

KIV_API void jpopupmenu_setcolors(t_jpopupmenu *menu, jrgba text, jrgba bg, jrgba highlightedtext,
                                  jrgba highlightedbg) {
    // An alpha of 0 means keep the present colour, so a caller can change one colour and pass
    // zeroed values for the rest. It follows that a fully transparent colour can't be set here.
    if (!menu) return;
    JPopupMenuLookAndFeel &laf = *menu->laf;
    if (text.alpha != 0) laf.setColour(juce::PopupMenu::textColourId, jrgba_to_juce(text));
    if (bg.alpha != 0) laf.setColour(KivLookAndFeel::menuBackgroundColourId, jrgba_to_juce(bg));
    if (highlightedtext.alpha != 0)
        laf.setColour(juce::PopupMenu::highlightedTextColourId, jrgba_to_juce(highlightedtext));
    if (highlightedbg.alpha != 0)
        laf.setColour(juce::PopupMenu::highlightedBackgroundColourId, jrgba_to_juce(highlightedbg));
}

KIV_API void jpopupmenu_setheadercolor(t_jpopupmenu *menu, jrgba headertext) {
    if (menu && headertext.alpha != 0)
        menu->laf->setColour(juce::PopupMenu::headerTextColourId, jrgba_to_juce(headertext));
}

KIV_API void jpopupmenu_setfixedwidth(t_jpopupmenu *menu, long width) {
    if (menu) menu->laf->minimumWidth = int(width);
}

KIV_API void jpopupmenu_setstandardstyle(t_jpopupmenu *menu, long style, double fontsize, long margin) {
    if (!menu) return;
    JPopupMenuLookAndFeel &laf = *menu->laf;
    // Style 1 sets font and colours, style 2 only the font, so colours set earlier survive it. A
    // font size of 0 picks the default, 10.5 for style 1 and 9.5 for style 2.
    if (style == 1) {
        apply_standard_style(laf, fontsize);
    } else if (style == 2) {
        const double size = fontsize == 0 ? 9.5 : fontsize;
        // Menus shown inside the sequencer host use the default sans family.
        laf.font = jfont_make(jfont_default_family()->name, 0, 0, size);
    } else {
        post("no menu style %ld defined", style);
        // Leaves before the margin and menuStyle are stored, so an unknown style changes nothing
        // in the menu.
        return;
    }
    // A margin of 0 keeps the present column width and row height; any other value changes both.
    if (margin != 0) {
        laf.menuTickColumnWidth = int(margin);
        laf.menuItemHeightFactor = 1.4;
    }
    // show reads this later: with 2 the default item is highlighted as the menu opens.
    laf.menuStyle = int(style);
}

KIV_API t_jpopupmenu_options jpopupmenu_default_options(void) {
    t_jpopupmenu_options o;
    o.zoom = 0;
    o.defitemid = -1;
    return o;
}

KIV_API long jpopupmenu_popup(t_jpopupmenu *menu, jgraphics_point screen, long defitemid) {
    return show(menu, juce::Rectangle<int>(round_point(screen.x), round_point(screen.y), 1, 1), defitemid);
}

KIV_API long jpopupmenu_popup_belowrect(t_jpopupmenu *menu, rect screen, long defitemid) {
    return show(menu,
                juce::Rectangle<int>(round_point(screen.x), round_point(screen.y), round_point(screen.width),
                                     round_point(screen.height)),
                defitemid);
}

KIV_API long jpopupmenu_popup_leftofpt(t_jpopupmenu *menu, jgraphics_point screen, long defitemid, long compact) {
    if (!menu) return 0;
    // Has to come before measure so that the size reflects the compact metrics. They stay in the
    // look-and-feel after the menu closes and apply to its later popups too.
    if (compact) {
        menu->laf->menuTickColumnWidth = 5;
        menu->laf->menuItemHeightFactor = 1.3;
    }
    const juce::Point<int> size = measure(menu);
    // Builds a rectangle whose bottom left corner is where the menu should start. For a 100 by 60
    // menu at the point (300, 200) it is x 200, y 155, height 15: opened below it, the menu spans
    // 200 to 300 across and 170 to 230 down, centred on the point's height.
    rect r;
    r.x = screen.x - size.x;
    r.y = screen.y - size.y / 2 - 15;
    r.width = size.x / 2;
    r.height = 15;
    return jpopupmenu_popup_belowrect(menu, r, defitemid);
}

KIV_API long jpopupmenu_popup_nearbox(t_jpopupmenu *menu, void *box, void *view, long defitemid) {
    juce::Rectangle<int> target;
    if (!menu || !box_screen_rect(box, view, 1.0, &target)) return 0;
    return show(menu, target, defitemid);
}

KIV_API long jpopupmenu_popup_nearbox_with_options(t_jpopupmenu *menu, void *box, void *view,
                                                    const t_jpopupmenu_options *options) {
    // The zoom factor scales both the box's rectangle and the menu itself. Null options mean no
    // zoom and no default item, and a null view is never asked for its factor.
    const double zoom = (options && options->zoom && view) ? patcherview_get_zoomfactor(view) : 1.0;
    juce::Rectangle<int> target;
    if (!menu || !box_screen_rect(box, view, zoom, &target)) return 0;
    return show(menu, target, options ? options->defitemid : -1, float(zoom));
}

KIV_API long jpopupmenu_popup_abovebox(t_jpopupmenu *menu, void *box, void *view, long offset, long defitemid) {
    juce::Rectangle<int> canvas;
    // Suppose the view maps canvas units one to one and the box's left edge is at screen x 100: an
    // offset of 10 gives 110 here and 120 in the target below.
    if (!menu || !box_screen_rect(box, view, 1.0, &canvas, double(offset))) return 0;
    // The offset counts twice: in canvas units above and in screen units here.
    return jpopupmenu_showabove(menu, juce::Rectangle<double>(canvas.getX() + int(offset), canvas.getY(), 1, 1),
                                defitemid);
}

// Closes every open menu of the library in this process, not just those made by these functions.
KIV_API void jpopupmenu_closeall(void) { juce::PopupMenu::dismissAllActiveMenus(); }

KIV_API t_jpopupmenu *jpopupmenu_fromsysmenu(sysmenu *sys) {
    t_jpopupmenu *menu = jpopupmenu_create();
    // A null system menu still yields an empty menu, never null, and the caller has to destroy the
    // result in either case.
    if (!sys) return menu;
    long number = 1;
    for (const os::MenuItem &item : sys->items) {
        if (item.separator) {
            jpopupmenu_addseparator(menu);
        } else {
            const std::string text = os::menu_displaytext(item.text);
            jpopupmenu_additemwithshortcut(menu, number, text.c_str(), nullptr, item.checked ? 1 : 0,
                                           item.enabled ? 0 : 1, nullptr, nullptr, nullptr);
        }
        // Separators use up a number too, so an id is the entry's position counted from 1: Open,
        // separator, Quit get the ids 1 and 3 for the two commands.
        ++number;
    }
    return menu;
}

KIV_API long jmenu_standardcommandid(symbol *command) {
    if (!command) return 0;
    static const struct {
        const char *name;
        long id;
    } table[] = {{"cut", 4099}, {"copy", 4100}, {"paste", 4101}, {"selectall", 4102}, {"undo", 4104}, {"redo", 4105}};
    // Compares whole names, case included: "cut" gives 4099, while "Cut" and other names not in
    // the table give 0, as null does.
    for (const auto &e : table)
        if (std::strcmp(command->name, e.name) == 0) return e.id;
    return 0;
}

}  // extern "C"

namespace kiv::shell {

void jpopupmenu_drawitem(t_jpopupmenu *menu, juce::Graphics &g, const juce::Rectangle<int> &area, const char *text,
                         bool highlighted, bool ticked) {
    // Only the menu's look-and-feel is used, so the row needn't exist as an item. It is drawn as
    // enabled, without a sub-menu arrow, shortcut or icon.
    if (!menu) return;
    menu->laf->drawPopupMenuItem(g, area, false, true, highlighted, ticked, false,
                                 kiv::utf8_string(text ? text : ""), juce::String(), nullptr, nullptr);
}

// Unlike most functions here this one needs a non-null menu. The reference is to the live menu and
// ends with jpopupmenu_destroy.
juce::PopupMenu &jpopupmenu_juce(t_jpopupmenu *menu) { return menu->menu; }

long jpopupmenu_showatpoint(t_jpopupmenu *menu, juce::Point<double> screen) {
    // Checked here as well as in show, because window_height reads the menu before show is
    // entered.
    if (!menu || menu->menu.getNumItems() == 0) return 0;
    const int x = round_point(screen.x), y = round_point(screen.y);
    return show(menu, juce::Rectangle<int>(x, y, 1, 1), 0, 1.0f, true, window_height(menu));
}

long jpopupmenu_showabove(t_jpopupmenu *menu, juce::Rectangle<double> r, long defitem) {
    if (!menu) return 0;
    const int x = int(r.getX()), y = int(r.getY());
    // The target is stretched down to the display's bottom edge, which leaves no room below and
    // makes the library open the menu above. With y 700 on a display ending at 1080 it is 380
    // high. If no display is found it is 1 high.
    int bottom = y + 1;
    if (auto *display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint({x, y}))
        bottom = display->totalArea.getBottom();
    return show(menu,
                juce::Rectangle<int>(round_point(r.getX()), round_point(r.getY()), round_point(r.getWidth()),
                                     std::max(1, bottom - y)),
                defitem);
}

namespace {
void make_standard(JPopupMenuLookAndFeel &laf, double size, const jrgba *headertext) {
    apply_standard_style(laf, size);
    apply_theme_colour(laf, "menu_headertext", juce::PopupMenu::headerTextColourId);
    // Comes after the theme colour so that the caller's header colour wins.
    if (headertext) laf.setColour(juce::PopupMenu::headerTextColourId, jrgba_to_juce(*headertext));
}
}  // namespace

StandardPopup::StandardPopup(double size, const jrgba *headertext)
    : lookandfeel(std::make_unique<JPopupMenuLookAndFeel>()) {
    make_standard(*lookandfeel, size, headertext);
    menu.setLookAndFeel(lookandfeel.get());
}

StandardPopup::StandardPopup(const StandardPopup &other)
    : lookandfeel(std::make_unique<JPopupMenuLookAndFeel>()), menu(other.menu) {
    lookandfeel->font = other.lookandfeel->font;
    // These are the five colours make_standard can set. One added there has to be added here too,
    // or copies would lose it. Apart from these and the font, the new look-and-feel keeps its own
    // defaults.
    for (int id : {int(KivLookAndFeel::menuBackgroundColourId), int(juce::PopupMenu::textColourId),
                   int(juce::PopupMenu::headerTextColourId), int(juce::PopupMenu::highlightedBackgroundColourId),
                   int(juce::PopupMenu::highlightedTextColourId)})
        lookandfeel->setColour(id, other.lookandfeel->findColour(id));
    // The copied menu still refers to the other popup's look-and-feel, so it is pointed at this
    // one's, which lives as long as this popup does.
    menu.setLookAndFeel(lookandfeel.get());
}

StandardPopup &StandardPopup::operator=(const StandardPopup &other) {
    if (this != &other) {
        // The full copy is made first, so if that throws this popup is unchanged.
        StandardPopup copy(other);
        // Detached first, because the next line destroys the look-and-feel the menu refers to.
        menu.setLookAndFeel(nullptr);
        lookandfeel = std::move(copy.lookandfeel);
        menu = copy.menu;
        menu.setLookAndFeel(lookandfeel.get());
    }
    return *this;
}
JPopupMenuLookAndFeel &jpopupmenu_lookandfeel(t_jpopupmenu *menu) { return *menu->laf; }

}  // namespace kiv::shell
