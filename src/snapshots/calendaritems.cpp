// The rows of activity lists (see calendaritems.h).
#include "snapshots/calendaritems.h"

#include <cmath>

#include "kiv/object.h"
#include "kiv/symbol.h"
#include "snapshots/calendargrid.h"
#include "os/utf8string.h"

namespace kiv::snapshots {

namespace {

// One value for all CalendarItem rows. Header rows keep their own fixed height.
double g_rowheight = 24;

juce::Colour colour(const char *name) {
    const jrgba c = calendar_themecolour(name);
    return juce::Colour::fromFloatRGBA(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

juce::Font interface_font(float height, bool bold) {
    return juce::Font(height, bold ? juce::Font::bold : juce::Font::plain);
}

// Sends a message with up to five arguments, the unused ones null. Without an owner nothing is
// sent and the caller's output variables keep their values, so callers set them to null first.
void *send(void *owner, const char *msg, void *a = nullptr, void *b = nullptr, void *c = nullptr, void *d = nullptr,
           void *e = nullptr) {
    if (!owner) return nullptr;
    return object_method(owner, gensym(msg), a, b, c, d, e);
}

// Message arguments are pointer sized, so the index travels as a pointer value that is not to be
// dereferenced.
void *index_arg(int i) { return reinterpret_cast<void *>(intptr_t(i)); }

}  // namespace

double calendaritem_rowheight() { return g_rowheight; }
// Repaints nothing itself. m_size in the stream box rebuilds its tree after calling this.
void calendaritem_setrowheight(double h) { g_rowheight = h; }

void listrow_paintbackground(juce::Graphics &g, juce::TreeViewItem &item, int width, int height) {
    juce::Colour c;
    if (item.isSelected()) {
        c = colour("inspector_selectedrow");
    } else {
        // The row's place among its siblings decides the stripe: positions 0, 2, 4 take the plain
        // background, 1, 3, 5 the stripe. An item without a parent stays at -1 and takes the
        // stripe. The search walks the siblings for each unselected row painted.
        int position = -1;
        if (juce::TreeViewItem *parent = item.getParentItem())
            for (int i = 0; i < parent->getNumSubItems(); ++i)
                if (parent->getSubItem(i) == &item) position = i;
        c = (position < 0 || position % 2 == 1) ? colour("refbar_stripe2") : colour("inspector_background");
    }
    g.setColour(c);
    g.fillRect(0, 0, width, height);
}

// ---- headers ----

juce::String CalendarStreamHeaderItem::headerText() const {
    // A null category marks the root item, which has no label.
    if (!category) return {};
    const char *text = nullptr;
    send(owner, "getcategoryheadername", category, &text);
    return text ? kiv::utf8_string(text) : juce::String();
}

void CalendarStreamHeaderItem::paintItem(juce::Graphics &g, int width, int height) {
    g.setColour(colour("inspector_header_background"));
    g.fillRect(0, 0, width, height);
    g.setColour(colour("inspector_headerline"));
    g.fillRect(0, 0, width, 1);
    const juce::String text = headerText();
    // Tested after the bar is drawn, so a header without a label still shows its background.
    if (text.isEmpty()) return;
    g.setColour(colour("kivwindow_posttext"));
    g.setFont(interface_font(15, true));
    g.drawText(text, 29, 0, width - 29, height - 1, juce::Justification::centredLeft, true);
}

void CalendarStreamHeaderItem::paintOpenCloseButton(juce::Graphics &g, const juce::Rectangle<float> &area,
                                                    juce::Colour, bool) {
    g.setColour(colour("inspector_header_background"));
    g.fillRect(area);
    // The triangle points down when open and right when closed, and is centred on the area's
    // height: at a height of 24, d is 12 and the open one runs from 8 to 16.
    const float d = area.getHeight() / 2;
    juce::Path p;
    if (isOpen())
        p.addTriangle(9, d - 4, 13.5f, d + 4, 18, d - 4);
    else
        p.addTriangle(10, d - 4.5f, 17, d, 10, d + 4.5f);
    g.setColour(colour("toolbar_enabled_off"));
    g.fillPath(p, juce::AffineTransform::translation(area.getX(), area.getY()));
}

void CalendarStreamHeaderItem::itemClicked(const juce::MouseEvent &e) {
    // The left 24 pixels hold the triangle. A click further right leaves the openness alone.
    if (e.x <= 24) setOpen(!isOpen());
}

void CalendarStreamHeaderItem::itemSelectionChanged(bool isNowSelected) {
    if (isNowSelected) send(owner, "headeritemselected", category);
}

juce::String CalendarStreamHeaderItem::getUniqueName() const {
    // JUCE identifies items by this name when it saves and restores openness, so it has to differ
    // between siblings.
    return category ? juce::String(category->name) : juce::String("root");
}

// ---- activity rows ----

int CalendarItem::getItemHeight() const { return int(std::lround(g_rowheight)); }

juce::String CalendarItem::nameText() const {
    const char *name = nullptr;
    symbol *kind = nullptr;
    long flags = 0;
    // kind and flags are passed because the message has places for them. Only the name is used
    // here.
    send(owner, "getitemincategory", category, index_arg(index), &name, &kind, &flags);
    return name ? kiv::utf8_string(name) : juce::String();
}

void CalendarItem::paintItem(juce::Graphics &g, int width, int height) {
    const juce::String name = nameText();
    // A row whose index the owner no longer knows has an empty name and draws nothing, not even
    // its stripe.
    if (name.isEmpty()) return;
    listrow_paintbackground(g, *this, width, height);
    g.setColour(colour("kivwindow_posttext"));
    // A small page as the file's mark, where a kind icon would go.
    g.drawRect(juce::Rectangle<float>(18, 5, 10, float(height) - 10), 1.0f);
    g.setFont(interface_font(13, false));
    g.drawText(name, 32, 0, width - 32, height, juce::Justification::centredLeft, true);
}

void CalendarItem::itemClicked(const juce::MouseEvent &) {
    send(owner, "categoryitemclicked", category, index_arg(index));
}

void CalendarItem::itemDoubleClicked(const juce::MouseEvent &) {
    send(owner, "categoryitemdoubleclicked", category, index_arg(index));
}

void CalendarItem::itemSelectionChanged(bool isNowSelected) {
    if (isNowSelected)
        send(owner, "categoryitemselected", category, index_arg(index));
    else
        send(owner, "categoryitemselected", nullptr, nullptr);
}

juce::String CalendarItem::getTooltip() {
    const char *text = nullptr;
    send(owner, "getitempathname", category, index_arg(index), &text);
    return text ? kiv::utf8_string(text) : juce::String();
}

juce::String CalendarItem::getUniqueName() const {
    // Built from the position, for example "today/3", so the same record gets another name when it
    // moves in the list.
    return juce::String(category ? category->name : "") + "/" + juce::String(index);
}

}  // namespace kiv::snapshots
