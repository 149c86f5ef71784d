// KivLookAndFeel and its popup-menu and patcher forms. Nearly every colour is
// a theme colour read at drawing time, so a theme change repaints widgets in
// the new colours; a theme colour that is not defined draws transparent.
#include "shell/lookandfeel.h"

#include <algorithm>
#include <cmath>

#include "app/preferences.h"
#include "graphics/graphics.h"
#include "graphics/themes.h"
#include "kiv/symbol.h"
#include "os/utf8string.h"

namespace kiv::shell {
namespace {

juce::Colour theme(const char *name) { return themes::colour(name); }

// Each of red, green, blue moved towards white: 255 - (255 - c) * k.
juce::Colour lighten(juce::Colour c, double k) {
    // With k = 0.9090909 a channel of 100 becomes 114 and 0 becomes 23, while 255 stays; the
    // fraction is cut. Alpha is passed through unchanged.
    auto ch = [k](juce::uint8 v) { return juce::uint8(255.0 - (255.0 - v) * k); };
    return juce::Colour(ch(c.getRed()), ch(c.getGreen()), ch(c.getBlue()), c.getAlpha());
}

// A component without a parent counts as having an enabled one.
bool enabled_with_parent(const juce::Component &c) {
    if (!c.isEnabled()) return false;
    const juce::Component *p = c.getParentComponent();
    return !p || p->isEnabled();
}

// Stands in for the toolbar's missing-items button: it paints nothing, and its empty mouse
// handlers keep presses from reaching the button logic, so no click results. The toolbar still
// gets a real button object to own.
class DummyButton : public juce::Button {
public:
    DummyButton() : juce::Button("DummyToolbarMissingItemsButton") { setWantsKeyboardFocus(false); }
    void paintButton(juce::Graphics &, bool, bool) override {}
    void mouseMove(const juce::MouseEvent &) override {}
    void mouseDown(const juce::MouseEvent &) override {}
    void mouseDrag(const juce::MouseEvent &) override {}
    void mouseUp(const juce::MouseEvent &) override {}
};

// Made on first use by kiv_lookandfeel and cleared by the instance's own destructor.
KivLookAndFeel *g_app = nullptr;
bool g_installed = false;  // g_app is the desktop's default look-and-feel

}  // namespace

// Falls back to a fixed family when the system font name is null or empty, so callers get a usable
// name.
juce::String interface_family() {
    symbol *s = systemfont_getname();
    return kiv::utf8_string(s && s->name[0] ? s->name : "Lato Regular");
}

// Maps the family first, then picks the typeface style by name rather than by flags. A null style
// means "Regular".
juce::Font interface_font(const char *family, const char *style, float height) {
    juce::String named_style;
    juce::String mapped = jfont_map_family(kiv::utf8_string(family), &named_style);
    juce::Font f(mapped, height, juce::Font::plain);
    f.setTypefaceStyle(style ? juce::String(style) : juce::String("Regular"));
    return f;
}

// The temporary string lives until the call returns, which keeps the raw pointer valid for its
// length.
static juce::Font default_font(const char *style, float height) {
    return interface_font(interface_family().toRawUTF8(), style, height);
}

// ---- KivLookAndFeel ----

KivLookAndFeel::KivLookAndFeel() {
    setColour(juce::PopupMenu::headerTextColourId, juce::Colour(0xff808080));
    // Transparent so that the UI library makes the menu window non-opaque; otherwise the rounded
    // corners would show a filled square. drawPopupMenuBackground paints the visible background
    // with menuBackgroundColourId instead.
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0x00000000));
    setColour(menuBackgroundColourId, juce::Colour(0xf3c6c6c6));
}

juce::Font KivLookAndFeel::getTooltipFont() { return default_font("Regular", 13.0f); }

// Centres the tip under the anchor with a gap of half its height. An anchor at 100, 50 of size 40
// x 20 and a tip of 80 x 20 give x = 120 - 40 = 80 and y = 70 + 10 = 80; in an area from 0 to 150
// across, x is then pulled back to 70.
juce::Rectangle<int> tooltip_centredunder(juce::Rectangle<int> anchor, int width, int height,
                                          juce::Rectangle<int> area) {
    int x = anchor.getCentreX() - width / 2;
    int y = anchor.getBottom() + height / 2;
    // The size is cut to the area before clamping, because std::clamp needs its lower limit not to
    // exceed the upper one.
    width = std::min(width, area.getWidth());
    height = std::min(height, area.getHeight());
    x = std::clamp(x, area.getX(), area.getRight() - width);
    y = std::clamp(y, area.getY(), area.getBottom() - height);
    return {x, y, width, height};
}

juce::Rectangle<int> KivLookAndFeel::getTooltipBounds(const juce::String &tip, juce::Point<int> screenPos,
                                                      juce::Rectangle<int> area) {
    const auto plain = juce::LookAndFeel_V1::getTooltipBounds(tip, screenPos, area);
    auto *under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
    // A component that implements TooltipPlacer decides the place itself and gets just the
    // measured size. With nothing under the mouse the cast gives null and the plain bounds are
    // used.
    if (auto *placer = dynamic_cast<TooltipPlacer *>(under)) return placer->placeTooltip(plain.getWidth(), plain.getHeight(), area);
    return plain;
}

void KivLookAndFeel::drawScrollbar(juce::Graphics &g, juce::ScrollBar &bar, int x, int y, int width, int height,
                                   bool vertical, int thumbStart, int thumbSize, bool mouseOver, bool mouseDown) {
    // The mode is read from the bar's own look-and-feel, the same source ScrollbarFader::touch
    // uses, so drawing and fading agree.
    auto *own = dynamic_cast<KivLookAndFeel *>(&bar.getLookAndFeel());
    const bool fading = own && own->getScrollbarFadeTime() > 0;
    if (thumbSize <= 0) return;
    // The fading thumb is 7 wide and 2 from the edge, which fills the 11 pixel bar of
    // PatcherLookAndFeel as 2 + 7 + 2.
    const float t = fading ? 7.0f : 8.0f, e = fading ? 2.0f : 4.0f;
    juce::Rectangle<float> thumb =
        vertical ? juce::Rectangle<float>(float(x) + e, float(thumbStart) + 4.0f, t, float(thumbSize) - 8.0f)
                 : juce::Rectangle<float>(float(thumbStart) + 4.0f, float(y) + e, float(thumbSize) - 8.0f, t);
    juce::ignoreUnused(width, height);
    // The thumb is shortened by 4 at each end, so a thumbSize of 8 or less leaves nothing to draw.
    if (thumb.getWidth() <= 0 || thumb.getHeight() <= 0) return;
    if (!fading) {
        // A steady bar draws no thumb when the visible range already covers the whole limit. The
        // fading form does not make this test.
        if (bar.getRangeLimit().getLength() <= bar.getCurrentRangeSize()) return;
        g.setColour(juce::Colour((mouseOver || mouseDown) ? 0xff7d7d7du : 0xffc1c1c1u));
        g.fillRoundedRectangle(thumb, 4.0f);
        return;
    }
    g.setColour(theme((mouseOver || mouseDown) ? "scrollbar_fading_mouseover" : "scrollbar_fading_nonmouseover"));
    g.fillRoundedRectangle(thumb, 4.0f);
    g.setColour(juce::Colour(0xebffffffu));
    g.drawRoundedRectangle(thumb, 4.0f, 0.4f);
}

juce::Typeface::Ptr KivLookAndFeel::getTypefaceForFont(const juce::Font &font) {
    // Fonts read from our own font folders, which the UI library does not list.
    if (auto registered = jfont_registered_typeface(font)) return registered;
    // This generic name is replaced by the mapped family. The height is limited to a positive
    // range, and the style flags are carried over so bold and italic survive.
    if (font.getTypefaceName() == "Sans Serif") {
        juce::Font f(jfont_map_family(font.getTypefaceName(), nullptr), juce::jlimit(0.1f, 10000.0f, font.getHeight()),
                     font.getStyleFlags());
        return juce::LookAndFeel_V1::getTypefaceForFont(f);
    }
    return juce::LookAndFeel_V1::getTypefaceForFont(font);
}

void KivLookAndFeel::drawButtonBackground(juce::Graphics &g, juce::Button &button, const juce::Colour &, bool highlighted,
                                          bool) {
    // The highlighted outline is 2 wide instead of 1, so it moves in by another half pixel to keep
    // its outer edge in place. For a width of 80 the plain line runs from 0.5 to 79.5 and the
    // highlighted one from 1 to 79; both cover 0 to 80.
    const float i = highlighted ? 0.5f : 0.0f;
    const bool left = button.isConnectedOnLeft(), right = button.isConnectedOnRight();
    const float x = i + 0.5f, y = i + 2.5f;
    // A button joined on its right is one pixel wider, which lays its right line over the left
    // line of the neighbour that touches it.
    const float w = float(button.getWidth()) - 2 * i - (right ? 0.0f : 1.0f);
    const float h = float(button.getHeight()) - 2 * (i + 2.5f);
    const float radius = h * 0.43f;
    juce::Colour c = theme("kivwindow_posttext");
    // Disabled is tested first, so a disabled button in an inactive window gets the fainter of the
    // two alphas.
    if (!enabled_with_parent(button))
        c = c.withAlpha(juce::uint8(0x7f));
    else if (auto *win = dynamic_cast<juce::TopLevelWindow *>(button.getTopLevelComponent()); win && !win->isActiveWindow())
        c = c.withAlpha(juce::uint8(0xd9));
    juce::Path p;
    // Corners are rounded on the free sides and square where another button joins.
    p.addRoundedRectangle(x, y, w, h, radius, radius, !left, !right, !left, !right);
    g.setColour(c);
    g.strokePath(p, juce::PathStrokeType(highlighted ? 2.0f : 1.0f));
}

void KivLookAndFeel::drawButtonText(juce::Graphics &g, juce::TextButton &button, bool mouseOver, bool mouseDown) {
    juce::Colour c = theme("kivwindow_posttext");
    if (mouseOver && enabled_with_parent(button)) c = lighten(c, 0.9090909);
    // The base class reads the text colour from the button, so it is stored there before the call.
    // Both ids get it, so the toggle state does not change the text. Setting an equal colour again
    // triggers no repaint, so painting does not keep itself going.
    button.setColour(juce::TextButton::textColourOffId, c);
    button.setColour(juce::TextButton::textColourOnId, c);
    juce::LookAndFeel_V1::drawButtonText(g, button, mouseOver, mouseDown);
}

juce::CaretComponent *KivLookAndFeel::createCaretComponent(juce::Component *owner) {
    return new KivCaretComponent(owner);
}

void KivLookAndFeel::drawPopupMenuBackground(juce::Graphics &g, int width, int height) {
    g.setColour(findColour(menuBackgroundColourId));
    // Style 2 is a square menu with a one pixel outline; the others get rounded corners, outside
    // which the window stays transparent.
    if (menuStyle == 2) {
        g.fillRect(0, 0, width, height);
        g.setColour(findColour(juce::PopupMenu::textColourId));
        g.drawRect(0, 0, width, height, 1);
    } else {
        g.fillRoundedRectangle(0.0f, 0.0f, float(width), float(height), 3.0f);
    }
}

void KivLookAndFeel::drawPopupMenuItem(juce::Graphics &g, const juce::Rectangle<int> &area, bool separator, bool active,
                                       bool highlighted, bool ticked, bool hasSubMenu, const juce::String &text,
                                       const juce::String &shortcut, const juce::Drawable *icon,
                                       const juce::Colour *textColour) {
    const float w = float(area.getWidth()), h = float(area.getHeight());
    // The origin is moved to the item below, and this restores it on each return path.
    juce::Graphics::ScopedSaveState saved(g);
    g.setOrigin(area.getPosition());
    if (separator) {
        // A dark line with a light one just under it gives an engraved look.
        g.setColour(juce::Colour(0x33000000u));
        g.drawLine(5.5f, h / 2, w - 5.5f, h / 2);
        g.setColour(juce::Colour(0x66ffffffu));
        g.drawLine(5.5f, h / 2 + 1, w - 5.5f, h / 2 + 1);
        return;
    }
    // A colour given for the item wins over the menu's text colour, but highlighting replaces
    // either one.
    juce::Colour colour = textColour ? *textColour : findColour(juce::PopupMenu::textColourId);
    if (highlighted) {
        g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect(1.0f, 1.0f, w - 2, h - 2);
        colour = findColour(juce::PopupMenu::highlightedTextColourId);
    }
    // An item that is not active is drawn at 0.3 opacity: the colour carries
    // it (setting a colour later would drop an opacity set on the context).
    if (!active) colour = colour.withMultipliedAlpha(0.3f);
    juce::Font font = getPopupMenuFont();
    // Shrinks the font to fit a low item: a height of 13 allows 10 at most, while the 14 pixel
    // font needs about 18.2 to stay whole.
    if (font.getHeight() > h / 1.3f) font.setHeight(h / 1.3f);
    // The width of the left column for ticks and icons, and the place where the text starts;
    // without a set width it is the item's height.
    const float L = float(menuTickColumnWidth > 0 ? menuTickColumnWidth : area.getHeight());
    // An icon takes the place of the tick, so a ticked item that has an icon shows no tick.
    if (icon) {
        const float side = h - 4;
        const float x = menuStyle == 2 ? L : 2.0f;
        // Recolouring changes the drawable, so it is done on a copy and the caller's icon stays as
        // it was. Its black parts take the text colour, including the highlight.
        std::unique_ptr<juce::Drawable> copy = icon->createCopy();
        copy->replaceColour(juce::Colours::black, colour);
        copy->drawWithin(g, juce::Rectangle<float>(x, 2.0f, side, side),
                         juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                         active ? 1.0f : 0.3f);
    } else if (ticked && menuStyle != 2) {
        const float a = font.getAscent();
        juce::Path tick = getTickShape(1.0f);
        g.setColour(colour);
        // The tick is scaled with its proportions kept into a box as high as the font's ascent,
        // centred on the item.
        g.fillPath(tick, tick.getTransformToScaleToFit(juce::Rectangle<float>(2.0f, h / 2 - a / 2, L - 4, a), true));
    }
    g.setColour(colour);
    g.setFont(font);
    g.drawFittedText(text, juce::Rectangle<int>(int(L), 0, int(w - L - 4), int(h)), juce::Justification::centredLeft,
                     1);
    if (shortcut.isNotEmpty()) {
        juce::Font small = font;
        small.setHeight(font.getHeight() * 0.75f);
        small.setHorizontalScale(0.95f);
        g.setFont(small);
        // The shortcut ends 8 pixels before the right edge, in a smaller and slightly narrowed
        // form of the item's font.
        g.drawText(shortcut, juce::Rectangle<int>(int(L), 0, int(w - L - 8), int(h)),
                   juce::Justification::centredRight, true);
    }
    if (hasSubMenu) {
        const float a = 0.6f * font.getAscent(), x0 = w - 0.6f * h;
        juce::Path arrow;
        arrow.addTriangle(x0, h / 2 - a / 2, x0, h / 2 + a / 2, x0 + 0.6f * a, h / 2);
        g.fillPath(arrow);
    }
}

juce::Font KivLookAndFeel::getPopupMenuFont() { return default_font("Bold", 14.0f); }

void KivLookAndFeel::getIdealPopupMenuItemSize(const juce::String &text, bool separator, int standardHeight,
                                               int &idealWidth, int &idealHeight) {
    // A separator is half a standard item high, or 10 when no standard height is given.
    if (separator) {
        idealWidth = 50;
        idealHeight = standardHeight < 1 ? 10 : standardHeight / 2;
        return;
    }
    juce::Font font = getPopupMenuFont();
    // Without a standard height the font sets the item's height; with one, the font is reduced
    // instead. A height of 18 limits it to 12, and from 21 upwards the 14 pixel font stays whole.
    if (standardHeight < 1) {
        idealHeight = juce::roundToInt(font.getHeight() * menuItemHeightFactor);
    } else {
        idealHeight = standardHeight;
        if (font.getHeight() > standardHeight / 1.5f) font.setHeight(standardHeight / 1.5f);
    }
    // Uses the final height, so it must follow the branch above. The column is counted twice, once
    // for ticks on the left and once as room on the right.
    const int L = menuTickColumnWidth > 0 ? menuTickColumnWidth : idealHeight;
    idealWidth = 2 * L + int(std::ceil(font.getStringWidthFloat(text)));
}

int KivLookAndFeel::getMenuWindowFlags() {
    return menuStyle == 2 ? 0x40000000 : 0x40000100;
}

// The slider takes ownership of the returned label. Its colours are read from the slider now, so
// later colour changes there do not reach a label already made.
juce::Label *KivLookAndFeel::createSliderTextBox(juce::Slider &slider) {
    auto *label = new juce::Label("n");
    label->setJustificationType(juce::Justification::centred);
    label->setFont(interface_font("Arial", "Regular", 14.0f));
    // In the bar style the text lies on top of the bar, so the label's background is transparent
    // to let the bar show, and the editor's is at 0.7 while typing.
    const bool bar = slider.getSliderStyle() == juce::Slider::LinearBar;
    const juce::Colour text = slider.findColour(juce::Slider::textBoxTextColourId);
    const juce::Colour outline = slider.findColour(juce::Slider::textBoxOutlineColourId);
    const juce::Colour background = slider.findColour(juce::Slider::textBoxBackgroundColourId);
    label->setColour(juce::Label::textColourId, text);
    label->setColour(juce::Label::backgroundColourId, bar ? juce::Colours::transparentBlack : background);
    label->setColour(juce::Label::outlineColourId, outline);
    label->setColour(juce::TextEditor::textColourId, text);
    label->setColour(juce::TextEditor::backgroundColourId, background.withAlpha(bar ? 0.7f : 1.0f));
    label->setColour(juce::TextEditor::outlineColourId, outline);
    return label;
}

void KivLookAndFeel::drawResizableWindowBorder(juce::Graphics &g, int w, int h, const juce::BorderSize<int> &border,
                                               juce::ResizableWindow &) {
    // The stroke is centred half its thickness inside the edge, so it fills the border exactly: a
    // border of 4 puts the line at 2, covering 0 to 4. The top border's size is used for all four
    // sides.
    const float t = float(border.getTop());
    g.setColour(juce::Colour(0xff555555u));
    g.drawRoundedRectangle(t / 2, t / 2, float(w) - t, float(h) - t, 15.0f, t);
}

int KivLookAndFeel::getTabButtonBestWidth(juce::TabBarButton &button, int depth) {
    const juce::String text = button.getButtonText();
    juce::Font f = interface_font("Lucida Sans", "Bold", 13.6f);
    int width = int(std::ceil(f.getStringWidthFloat(text))) + 2 * getTabButtonOverlap(depth) + 30;
    // Texts of two or more characters get at least 60. With no overlap, 20 pixels of text give 50,
    // raised to 60, while a single character may stay narrower.
    if (text.length() >= 2) width = std::max(width, 60);
    return width;
}

void KivLookAndFeel::drawTabButton(juce::TabBarButton &button, juce::Graphics &g, bool mouseOver, bool mouseDown) {
    juce::Path shape;
    createTabButtonShape(button, shape, mouseOver, mouseDown);
    fillTabButtonShape(button, g, shape, mouseOver, mouseDown);
    drawTabButtonText(button, g, mouseOver, mouseDown);
}

void KivLookAndFeel::drawTabButtonText(juce::TabBarButton &button, juce::Graphics &g, bool mouseOver, bool mouseDown) {
    juce::Font f = default_font("Bold", 12.6f);
    // The underline marks the tab that has the keyboard focus.
    f.setUnderline(button.hasKeyboardFocus(false));
    juce::Rectangle<int> area = button.getLocalBounds();
    const auto orientation = button.getTabbedButtonBar().getOrientation();
    const bool sideways =
        orientation == juce::TabbedButtonBar::TabsAtLeft || orientation == juce::TabbedButtonBar::TabsAtRight;
    if (sideways) area = juce::Rectangle<int>(0, 0, area.getHeight(), area.getWidth());
    juce::Colour c;
    if (button.isFrontTab()) {
        c = theme("patcher_tab_text_active");
    } else {
        c = theme("patcher_tab_text_inactive");
        if (mouseOver || mouseDown) c = lighten(c, 0.729927);
    }
    g.setColour(c);
    g.setFont(f);
    // Allows one line of text for each 12 pixels of height and at least one, so a height of 30
    // allows two.
    g.drawFittedText(button.getButtonText(), area, juce::Justification::centred,
                     std::max(1, area.getHeight() / 12));
}

void KivLookAndFeel::createTabButtonShape(juce::TabBarButton &button, juce::Path &path, bool, bool) {
    path.addRectangle(0.0f, 0.0f, float(button.getWidth()), float(button.getHeight()));
}

void KivLookAndFeel::fillTabButtonShape(juce::TabBarButton &button, juce::Graphics &g, const juce::Path &path, bool,
                                        bool) {
    const juce::Rectangle<float> b = path.getBounds();
    const float x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    const bool front = button.isFrontTab();
    g.setColour(theme(front ? "patcher_active_tab" : "patcher_inactive_tab"));
    g.fillPath(path);
    g.setColour(theme("patcher_tab_top_line"));
    g.drawLine(x, y + 1, x + w, y + 1, 1.0f);
    // Other tabs than the front one get a divider on the right, 3 pixels short of each end.
    if (!front) g.drawLine(x + w, y + 3, x + w, y + h - 3, 1.0f);
    g.setColour(theme("patcher_tab_bottom_line"));
    g.drawLine(x, y + h - 1, x + w, y + h - 1, 1.0f);
}

void KivLookAndFeel::drawTableHeaderBackground(juce::Graphics &g, juce::TableHeaderComponent &header) {
    const int w = header.getWidth(), h = header.getHeight();
    g.setColour(theme("toolbar_background_active"));
    g.fillRect(0, 0, w, h);
    g.setColour(juce::Colours::white.withAlpha(juce::uint8(0x33)));
    g.fillRect(0, h - 1, w, 1);
    // Counts visible columns, and the positions are asked by the same visible index. Each divider
    // stops a pixel above the bottom line so the two translucent whites do not add up.
    for (int i = header.getNumColumns(true); --i >= 0;)
        g.fillRect(header.getColumnPosition(i).getRight() - 1, 0, 1, h - 1);
}

void KivLookAndFeel::drawTableHeaderColumn(juce::Graphics &g, juce::TableHeaderComponent &, const juce::String &name,
                                           int, int width, int height, bool, bool mouseDown, int flags) {
    // Repainting the background while pressed covers the header's lines within this column.
    if (mouseDown) {
        g.setColour(theme("toolbar_background_active"));
        g.fillRect(0, 0, width, height);
    }
    float r = float(width) - 6;
    const bool forwards = (flags & juce::TableHeaderComponent::sortedForwards) != 0;
    const bool backwards = (flags & juce::TableHeaderComponent::sortedBackwards) != 0;
    if (forwards || backwards) {
        // The arrow takes its room from the right end of the name. With width 100 and height 20, r
        // is 94, a is 6 and x0 is 86.5, so the name gets the space from 8 to 86. Forwards points
        // up and backwards down.
        const float a = 0.3f * float(height), x0 = r - 1.25f * a, h = float(height);
        juce::Path arrow;
        if (forwards)
            arrow.addTriangle(x0, 0.6f * h, x0 + a / 2, 0.4f * h, x0 + a, 0.6f * h);
        else
            arrow.addTriangle(x0, 0.4f * h, x0 + a / 2, 0.6f * h, x0 + a, 0.4f * h);
        g.setColour(theme("toolbar_enabled_on"));
        g.fillPath(arrow);
        r = x0;
    }
    if (name.isNotEmpty()) {
        g.setColour(theme("kivwindow_posttext"));
        g.setFont(default_font("Bold", 14.0f));
        g.drawFittedText(name, juce::Rectangle<int>(8, 0, int(r) - 8, height), juce::Justification::centredLeft, 1);
    }
}

void KivLookAndFeel::paintToolbarBackground(juce::Graphics &g, int width, int height, juce::Toolbar &) {
    fillTabBarBackground(g, width, height);
}

juce::Button *KivLookAndFeel::createToolbarMissingItemsButton(juce::Toolbar &) { return new DummyButton(); }

void KivCaretComponent::setCaretPosition(const juce::Rectangle<int> &area) {
    juce::CaretComponent::setCaretPosition(area);
    // Must follow the base call, which sets its own wider bounds; this narrows the caret to one
    // pixel.
    setBounds(area.getX(), area.getY(), 1, area.getHeight());
}

// Each tick flips the visibility, which makes the caret blink. When the owner no longer has the
// focus, the caret hides and its timer stops; the base class starts the timer again when the caret
// is next placed.
void KivCaretComponent::timerCallback() {
    if (owner_ && !owner_->hasKeyboardFocus(false)) {
        setVisible(false);
        // The caret derives privately from the UI library's timer: a cast in
        // the old notation reaches a base class that is not accessible.
        ((juce::Timer *)this)->stopTimer();
        return;
    }
    // Behind a modal component it stays hidden but keeps ticking, to show
    // again when the modal component goes (its editor keeps the focus).
    const bool blocked = owner_ && owner_->isCurrentlyBlockedByAnotherModalComponent();
    // Being blocked forces hidden whatever the last state was, so the first tick afterwards shows
    // the caret. Without an owner it just blinks.
    setVisible(!blocked && !isVisible());
}

// ---- JPopupMenuLookAndFeel ----

JPopupMenuLookAndFeel::JPopupMenuLookAndFeel() : font(kiv_lookandfeel().getPopupMenuFont()) {}

// The minimum widens a narrow item but does not cut a wide one; zero or less means no minimum.
void JPopupMenuLookAndFeel::getIdealPopupMenuItemSize(const juce::String &text, bool separator, int standardHeight,
                                                      int &idealWidth, int &idealHeight) {
    KivLookAndFeel::getIdealPopupMenuItemSize(text, separator, standardHeight, idealWidth, idealHeight);
    if (minimumWidth > 0 && minimumWidth > idealWidth) idealWidth = minimumWidth;
}

// The text pointer belongs to the item, so the function must copy the text if it needs it after
// returning. With no function set, nothing happens.
void JPopupMenuCallback::itemHighlighted(const juce::PopupMenu::Item &item) const {
    if (fn_)
        fn_(data_, item.text.toRawUTF8(), item.itemID, item.isEnabled, item.isTicked, item.isSeparator);
}

// One instance for the whole program, made on the first call.
JPopupMenuCallback &JPopupMenuCallback::shared() {
    static JPopupMenuCallback instance;
    return instance;
}

// ---- PatcherLookAndFeel ----

static long scrollbar_mode() { return long(preferences_getlong(gensym("setscrollbarmode"))); }

// Width and fade time have to follow the same preference: zero gives an 11 pixel bar that fades in
// 700 ms, non-zero a 15 pixel bar that stays. drawScrollbar tells the two apart by the fade time.
// The preference is read on each call, so a change holds from the next query.
int PatcherLookAndFeel::getDefaultScrollbarWidth() { return scrollbar_mode() ? 15 : 11; }
int PatcherLookAndFeel::getScrollbarFadeTime() { return scrollbar_mode() ? 0 : 700; }

static PatcherLookAndFeel *g_patcher = nullptr;

// Clears the shared pointer when the UI library's shutdown deletes the instance.
class PatcherLookAndFeelHolder final : public PatcherLookAndFeel {
public:
    ~PatcherLookAndFeelHolder() override {
        // The test keeps a second instance, if one is deleted, from clearing the shared pointer.
        if (g_patcher == this) g_patcher = nullptr;
    }
};

// Made on first use. After the instance is deleted another call would make a new one, so the
// reference must not be kept past the UI library's shutdown.
PatcherLookAndFeel &getPatcherLookAndFeel() {
    if (!g_patcher) g_patcher = new PatcherLookAndFeelHolder();
    return *g_patcher;
}

// The application's instance goes with the UI library's shutdown too.
class AppLookAndFeel final : public KivLookAndFeel, private juce::DeletedAtShutdown {
public:
    ~AppLookAndFeel() override {
        // Cleared first, so the pointer does not outlast the instance. The default is reset just
        // when this one was installed; otherwise the desktop's default belongs to someone else and
        // stays.
        if (g_app == this) g_app = nullptr;
        // The desktop must not keep a default that is gone (the desktop,
        // made before this, is deleted after it at shutdown).
        if (g_installed) juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        g_installed = false;
    }
};

// Creates the instance without making it the default; that takes kiv_lookandfeel_install. The
// popup-menu form calls this in its constructor for the menu font.
KivLookAndFeel &kiv_lookandfeel() {
    if (!g_app) g_app = new AppLookAndFeel();
    return *g_app;
}

void kiv_lookandfeel_install() {
    KivLookAndFeel &laf = kiv_lookandfeel();
    // The interface's sans typeface is named "Tahoma"; it is drawn with the
    // family the font mapping gives for it, so text in the UI library's
    // default font always draws.
    laf.setDefaultSansSerifTypefaceName(jfont_map_family("Tahoma", nullptr));
    // Comes after the typeface name is set, because components are told of the new default here
    // and may look up fonts at once.
    juce::LookAndFeel::setDefaultLookAndFeel(&laf);
    // Tells the destructor that the desktop's default has to be reset.
    g_installed = true;
}

// The destructor does the clean-up of the default. Calling this without an instance is harmless,
// and a later kiv_lookandfeel makes a new one that is not installed.
void kiv_lookandfeel_release() {
    delete g_app;
    g_app = nullptr;
}

// ---- ScrollbarFader ----

ScrollbarFader::ScrollbarFader(juce::ScrollBar &bar) : bar_(bar) {
    // Listens to the bar's movement and to the mouse over it and its children, then starts a first
    // fade, so a new bar shows briefly.
    bar_.addListener(this);
    bar_.addMouseListener(this, true);
    touch();
}

// The bar is held by reference and used here, so it must outlive the fader.
ScrollbarFader::~ScrollbarFader() {
    bar_.removeListener(this);
    bar_.removeMouseListener(this);
}

void ScrollbarFader::touch() {
    auto *laf = dynamic_cast<KivLookAndFeel *>(&bar_.getLookAndFeel());
    const int time = laf ? laf->getScrollbarFadeTime() : 0;
    // A running fade is stopped before the alpha is restored, or its next step would dim the bar
    // again.
    fade_.cancel();
    bar_.setAlpha(1.0f);
    // A steady bar, or one with another kind of look-and-feel, stays fully opaque.
    if (time <= 0) return;
    // The bar may be deleted while the fade runs, so the step function tests a safe pointer, which
    // turns null then. A progress of 0.25 gives an alpha of 0.75.
    juce::Component::SafePointer<juce::ScrollBar> safe(&bar_);
    fade_.start(double(time), [safe](double p) {
        if (safe) safe->setAlpha(float(1.0 - p));
    });
}

// ---- shared painters ----

void fillTabBarBackground(juce::Graphics &g, int width, int height) {
    // Uses the colours and line positions of an inactive tab in fillTabButtonShape, so the empty
    // part of a bar continues its tabs. The lines go over the fill and so come after it.
    g.setColour(theme("patcher_inactive_tab"));
    g.fillRect(0, 0, width, height);
    g.setColour(theme("patcher_tab_top_line"));
    g.drawLine(0.0f, 1.0f, float(width), 1.0f, 1.0f);
    g.setColour(theme("patcher_tab_bottom_line"));
    g.drawLine(0.0f, float(height - 1), float(width), float(height - 1), 1.0f);
}

void drawHierarchicalListRowBackground(juce::Graphics &g, int width, int height, bool selected, bool bottomLine) {
    // Two stops 0.01 apart: the halves shade separately with a small step between them.
    juce::ColourGradient grad(juce::Colour(selected ? 0xffa8a9b2u : 0xffecedfau), 0.0f, 0.0f,
                              juce::Colour(selected ? 0xff878997u : 0xffbdc0d4u), 0.0f, float(height - 1), false);
    grad.addColour(0.5, juce::Colour(selected ? 0xffa0a2adu : 0xffe1e4f3u));
    grad.addColour(0.51, juce::Colour(selected ? 0xff9c9daau : 0xffdbddefu));
    g.setGradientFill(grad);
    // Fills the whole clip region, not width by height; the height just sets where the gradient
    // ends. The caller's clip has to match the row.
    g.fillAll();
    g.setColour(juce::Colour(selected ? 0xff6d6d6du : 0xff999999u));
    g.fillRect(0, 0, width, 1);
    // Rows draw their top line, so a bottom line is wanted just where no row follows; otherwise
    // two lines would meet.
    if (bottomLine) g.fillRect(0, height - 1, width, 1);
}

void drawHierarchicalListItem(juce::Graphics &g, int width, int height, bool selected, const juce::String &text,
                              bool open, const juce::Font &font, const juce::String &secondaryText, bool last) {
    drawHierarchicalListRowBackground(g, width, height, selected, last);
    const juce::Colour c = theme(selected ? "toolbar_enabled_off" : "toolbar_disabled_active");
    const float h = float(height);
    juce::Path tri;
    // The triangle points down for an open item and right for a closed one. With a height of 20
    // the open one spans 6 to 14 down, and the closed one has its tip at 17, 10.
    if (open)
        tri.addTriangle(9.0f, h / 2 - 4, 13.5f, h / 2 + 4, 18.0f, h / 2 - 4);
    else
        tri.addTriangle(10.0f, h / 2 - 4.5f, 17.0f, h / 2, 10.0f, h / 2 + 4.5f);
    g.setColour(c);
    g.fillPath(tri);
    g.setFont(font);
    g.drawText(text, juce::Rectangle<int>(23, 0, width - 23, height), juce::Justification::centredLeft, true);
    // The second text shows on open items, and just when it does not touch the first. With width
    // 200 and a second text of 45, it starts at 200 - 50 = 150: a first text of 100 ends at 123
    // and leaves room, one of 130 ends at 153 and the second is left out.
    if (open && secondaryText.isNotEmpty()) {
        const int s = int(std::ceil(font.getStringWidthFloat(secondaryText))) + 5;
        const int start = width - s;
        const int primary_end = 23 + int(std::ceil(font.getStringWidthFloat(text)));
        if (primary_end < start)
            g.drawText(secondaryText, juce::Rectangle<int>(start, 0, s, height), juce::Justification::centredLeft,
                       false);
    }
}

void drawHierarchicalListSectionHeader(juce::Graphics &g, int width, int height, const juce::Font &font,
                                       const juce::Drawable *icon1, const juce::Drawable *icon2,
                                       const juce::String &text, const juce::String &secondaryText,
                                       bool dashSeparator) {
    // The caller must set the background colour before calling, because the text colour is set
    // after this.
    g.fillRect(0, 0, width, height);  // in the current colour
    g.setColour(theme("kivwindow_posttext"));
    if (icon1) icon1->drawAt(g, 18.0f, 4.0f, 1.0f);
    if (icon2) icon2->drawAt(g, 36.0f, 4.0f, 1.0f);
    // Text starts at 54 after a second icon and otherwise at 36, even when there is no first icon.
    const int x = icon2 ? 54 : 36;
    if (x >= width) return;
    g.setFont(font);
    g.drawText(text, juce::Rectangle<int>(x, 0, width - x, height), juce::Justification::centredLeft, true);
    if (secondaryText.isEmpty()) return;
    // The second text follows directly after the measured first one, with its separator in front,
    // and is dropped when the first already reaches the right edge.
    const int end = x + int(std::ceil(font.getStringWidthFloat(text)));
    if (end >= width) return;
    const juce::String extra = (dashSeparator ? " - " : " ") + secondaryText;
    g.drawText(extra, juce::Rectangle<int>(end, 0, width - end, height), juce::Justification::centredLeft, true);
}

}  // namespace kiv::shell
