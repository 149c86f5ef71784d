// Cell kind 4: a colour or a gradient fill shown as a rounded swatch. A click
// opens the colour picker popup over the cell, owned by a hidden colour well
// the cell makes in its view's patcher for that opening (freed when the popup
// closes, so the patcher holds at most one); a `colorcomponentproxy` (of the
// colour panel) listens to the well and the popup and turns their reports into the client's
// begin-change, value and end-change messages. Colours drag out of the swatch
// and are taken when dropped on it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dataview/cells.h"
#include "graphics/graphics.h"
#include "graphics/styles.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/dictionary.h"
#include "kiv/dicthelpers.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcher.h"
#include "kiv/jrgba.h"
#include "kiv/newobject.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/themes.h"
#include "objects/colorpanel.h"
#include "objects/colorpopup.h"
#include "objects/colorwell.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

// Wells and popups can be freed outside this cell, so stored pointers go through this test before
// they are used or freed.
bool valid(void *o) { return o && object_is_valid(o); }

// Runs from the defer_low queue. The well may already have been freed by the destructor or by a
// new showPopup, hence the test before freeing.
void *free_box_later(void *box, symbol *, short, atom *) {
    if (valid(box)) object_free(box);
    return nullptr;
}

// A non-zero result from the lookup means the colour was not obtained, and the caller's fallback
// is used instead.
juce::Colour theme(const char *name, juce::Colour fallback) {
    double on[4];
    if (jcolor_getcolor(S(name), on, nullptr) != 0) return fallback;
    return jrgba_to_juce(jrgba{on[0], on[1], on[2], on[3]});
}

// The cell's extra pointer is read as a symbol naming the attribute. It labels both outgoing drags
// and the well's colorattrname entry, with "color" standing in when it is null or has no name.
symbol *attribute_name(void *extra) {
    auto *s = static_cast<symbol *>(extra);
    return s && s->name ? s : S("color");
}

}  // namespace

ColorCustomComponent::ColorCustomComponent(DataViewComponent &owner, uint32_t options, void *extra)
    : DataTableComponent(owner, options, extra) {
    // The fill starts as plain opaque white, so there is something defined to draw or hand to a
    // well before the client supplies a dictionary.
    fill.is_gradient = 0;
    fill.color = jrgba{1, 1, 1, 1};
    fill.proportion = 0.5;
    proxy = colorcomponentproxy_new(this);
}

ColorCustomComponent::~ColorCustomComponent() {
    // The proxy goes first, so the closing popup reports to no one.
    void *p = proxy;
    // With the member cleared first, a showPopup during teardown returns at once and releaseWell
    // skips its detach from the dying proxy.
    proxy = nullptr;
    if (p) {
        if (valid(well)) object_detach_byptr(p, well);
        if (valid(popup)) object_detach_byptr(p, popup);
        object_free(p);
    }
    // The popup was built on the well, so it is closed before the well is freed.
    closePopup();
    if (valid(well)) object_free(well);
    // A deferred free may still be queued for this well; free_box_later then finds it invalid and
    // does nothing.
    if (valid(retired)) object_free(retired);
    well = retired = nullptr;
}

// The shape of the client's value picks the mode: three or four atoms are a colour, with alpha 1
// when the fourth is absent, and a single atom is a fill dictionary. A failed read counts as no
// atoms, and with none or two the last colour or fill is kept.
void ColorCustomComponent::updateFromClient() {
    atom value[4];
    long count = 4;
    if (owner.getCellValue(section, row, columnId, &count, value) != 0) count = 0;
    if (count >= 3) {
        double first = 0;
        // The first component may arrive as text. "0.5" is parsed to 0.5, while "red" leaves
        // strtod's end pointer at the start, so a warning is posted and 0 is used.
        if (value[0].tag == atomtype_sym) {
            const char *text = value[0].value.s ? value[0].value.s->name : "";
            char *end = nullptr;
            first = std::strtod(text, &end);
            if (end == text) {
                object_warn(nullptr, "%s: bad number", text);
                first = 0;
            }
        } else {
            first = atom_getfloat(value);
        }
        const jrgba c{first, atom_getfloat(value + 1), atom_getfloat(value + 2),
                      count > 3 ? atom_getfloat(value + 3) : 1.0};
        colour = jrgba_to_colour(c.red, c.green, c.blue, c.alpha);
    } else if (count == 1) {
        // Only a live object of class dictionary is cast; anything else reaches
        // fillspec_fromdictionary as null.
        void *o = atom_gettype(value) == atomtype_obj ? atom_getobj(value) : nullptr;
        fillspec_fromdictionary(valid(o) && object_classname(o) == S("dictionary") ? static_cast<dictionary *>(o)
                                                                                  : nullptr,
                                &fill);
        // From here on, painting, editing and the popup take their fill branches, and dragging a
        // colour out is refused.
        fillMode = 1;
    }
    // While a well exists it is given the value just read, so the picker follows changes made by
    // the client.
    if (!valid(well)) return;
    if (fillMode) {
        object_method(well, S("set"), &fill, reinterpret_cast<void *>(intptr_t(1)), reinterpret_cast<void *>(intptr_t(1)));
    } else {
        const juce::Colour k(colour);
        // JUCE keeps 8 bits per channel while the well takes 0 to 1, so a channel of 51 goes out
        // as 0.2.
        const double v[4] = {k.getRed() / 255.0, k.getGreen() / 255.0, k.getBlue() / 255.0, k.getAlpha() / 255.0};
        object_attr_setdouble_array(well, S("color"), 4, v);
    }
}

void ColorCustomComponent::paint(juce::Graphics &g) {
    // The value is fetched on each paint, so a repaint is all the other methods need to show what
    // the client now holds.
    updateFromClient();
    const float w = float(getWidth()), h = float(getHeight());
    // The swatch is inset by 4 at the sides and 3 above and below, and is at most 100 wide. A 200
    // by 20 cell gives a 100 by 14 swatch with corner radius 7; a cell too small for the insets is
    // clamped to an empty rectangle below.
    const float c = std::min(w - 8, 100.0f), sh = h - 6;
    const juce::Rectangle<float> swatch(4, 3, std::max(0.0f, c), std::max(0.0f, sh));
    const float corner = sh * 0.5f;
    const juce::Colour k(colour);
    if (fillMode) {
        colorwell_setfill(g, fill, swatch);
    } else if (k.getAlpha() < 255) {
        // A translucent colour is shown over black and over white at once. The gradient's ends lie
        // so close to the centre that it reads as a hard edge along the diagonal from bottom left
        // to top right. For a 100 by 14 swatch the centre is (54, 10) and the ends are (53.86, 9)
        // and (54.14, 11).
        const float cx = c * 0.5f + 4, cy = sh * 0.5f + 3;
        g.setGradientFill(juce::ColourGradient(juce::Colours::black.overlaidWith(k), cx - 0.01f * sh, cy - 0.01f * c,
                                               juce::Colours::white.overlaidWith(k), cx + 0.01f * sh, cy + 0.01f * c,
                                               false));
    } else {
        g.setColour(k);
    }
    g.fillRoundedRectangle(swatch, corner);
    juce::Colour frame = theme("kivwindow_posttext", juce::Colours::black);
    float thickness = 1;
    // A drag hovering over the swatch takes precedence over an open popup when the frame is
    // chosen.
    if (dragOver) {
        frame = theme("patcher_box_selection", juce::Colours::blue);
        thickness = 2;
    } else if (popupOpen) {
        frame = theme("text_editingcolor", juce::Colours::orange);
        thickness = 2;
    }
    g.setColour(frame);
    g.drawRoundedRectangle(swatch, corner, thickness);
}

void ColorCustomComponent::mouseDown(const juce::MouseEvent &) {
    // While the view has a menu up, a press counts as an attempt to get past it. The popup itself
    // is opened on release, in mouseUp.
    if (owner.isMenuShowing()) inputAttemptWhenModal();
}

void ColorCustomComponent::mouseUp(const juce::MouseEvent &e) {
    // The flag is cleared before the early returns, so the next gesture can start a drag whichever
    // way this one ended.
    dragging = 0;
    // A release away from the press point ends a drag and must not open the popup as a click
    // would.
    if (e.getDistanceFromDragStart() > 0) return;
    if (owner.isMenuShowing()) {
        inputAttemptWhenModal();
        return;
    }
    cellClicked();
    showPopup();
}

void ColorCustomComponent::mouseDrag(const juce::MouseEvent &e) {
    // Drags carry a single colour, so fill cells do not start one. The dragging flag limits each
    // gesture to one drag, since this is called again for every mouse move.
    if (e.getDistanceFromDragStart() == 0 || fillMode || dragging) return;
    auto *container = juce::DragAndDropContainer::findParentDragContainerFor(this);
    if (!container) return;
    const int side = getHeight();
    juce::Image img(juce::Image::ARGB, side, side, true);
    {
        juce::Graphics g(img);
        g.fillAll(juce::Colour(colour));
        g.setColour(juce::Colours::black);
        g.drawRect(0, 0, side, side, 1);
    }
    img.multiplyAllAlphas(0.9f);
    const juce::Colour k(colour);
    // The drag travels as a text description, which drag_of turns back into a jdrag on the
    // receiving side.
    const char *description = jdrag_startcolordrag(k.getRed() / 255.0, k.getGreen() / 255.0, k.getBlue() / 255.0,
                                                   k.getAlpha() / 255.0, attribute_name(extra));
    dragging = 1;
    // The offset places the image's corner relative to the pointer: with the pointer at (5, 6) in
    // the cell it is (-5, -6), which lines the image up with the cell's corner.
    const juce::Point<int> offset = -e.getPosition();
    container->startDragging(juce::String(description), this, juce::ScaledImage(img), false, &offset);
}

bool ColorCustomComponent::activate() {
    showPopup();
    return true;
}

void ColorCustomComponent::closePopup(bool) { closePopup(); }

// editOpen keeps begin and end messages paired. A second begin while an edit is open sends nothing
// and returns false.
bool ColorCustomComponent::beginEdit() {
    if (editOpen) return false;
    owner.beginCellChange(section, row, columnId);
    editOpen = 1;
    return true;
}

// Without an open edit this does nothing, so the several paths that finish an edit can call it
// without sending a second end message.
void ColorCustomComponent::endEdit() {
    if (!editOpen) return;
    owner.endCellChange(section, row, columnId);
    editOpen = 0;
}

void ColorCustomComponent::finishEdit() {
    endEdit();
    popupOpen = 0;
    repaint();
}

// Can be called with no popup open; the click screen is still hidden if the view has one.
void ColorCustomComponent::closePopup() {
    if (popup) {
        void *open = popup;
        // The member is cleared before the free, so a report that comes back through the proxy
        // during it finds no popup to close again.
        popup = nullptr;
        if (valid(open)) object_free(open);
        // Another cell may have become the view's popup cell by now, and its registration must
        // stay.
        if (owner.getPopupCell() == this) owner.setPopupCell(nullptr);
    }
    if (owner.getClickScreen()) owner.hideClickScreen();
}

// The popup is already being freed when this is called, so the pointer is dropped and not freed
// again.
void ColorCustomComponent::forgetPopup() { popup = nullptr; }

void ColorCustomComponent::proxyApply(void *data, bool inTransaction) {
    if (data) applyColour(*static_cast<const fillspec *>(data), inTransaction);
}
void ColorCustomComponent::proxyBeginEdit() { beginEdit(); }
void ColorCustomComponent::proxyEndEdit() { endEdit(); }
void ColorCustomComponent::proxyPopupHiding() {
    // The edit is closed first, so the client gets its end message while the well still exists.
    finishEdit();
    owner.hideClickScreen();
    releaseWell();
}
void ColorCustomComponent::proxyClosePopup() { closePopup(); }
void ColorCustomComponent::proxyPopupFreed() { forgetPopup(); }

void ColorCustomComponent::releaseWell() {
    // The well is telling its listeners that its popup hides: it goes once that is over.
    if (!valid(well)) return;
    // Detaching now stops further reports from this well, although it lives on until the deferred
    // free runs.
    if (proxy) object_detach_byptr(proxy, well);
    defer_low(well, as_method(&free_box_later), nullptr, 0, nullptr);
    // Kept so that the destructor or the next showPopup can free the well if the queue has not got
    // to it yet. Clearing the well member stops updateFromClient from pushing values into it.
    retired = well;
    well = nullptr;
}

// The cached colour is left alone. The repaint reads the value back from the client, so the swatch
// shows what the client accepted, not what was sent.
void ColorCustomComponent::setColourValue(const jrgba &c) {
    atom a[4];
    jrgba_to_atoms(&c, a);
    owner.setCellValue(section, row, columnId, 4, a);
    repaint();
}

// With inTransaction true, the begin message has come through proxyBeginEdit and the end will come
// through proxyEndEdit, so only the value is sent. Otherwise this one change gets its own begin
// and end. A fill goes out as one dictionary atom, a plain colour as four numbers.
void ColorCustomComponent::applyColour(const fillspec &f, bool inTransaction) {
    if (fillMode) {
        fill = f;
        if (!inTransaction) beginEdit();
        dictionary *d = dictionary_new();
        fillspec_todictionary(&fill, d);
        atom a;
        atom_setobj(&a, d);
        owner.setCellValue(section, row, columnId, 1, &a);
        if (!inTransaction && editOpen) {
            owner.endCellChange(section, row, columnId);
            editOpen = 0;
        }
        repaint();
        return;
    }
    if (!inTransaction) beginEdit();
    setColourValue(f.color);
    if (!inTransaction) endEdit();
}

void ColorCustomComponent::showPopup() {
    void *p = proxy;
    // Within half a second of the popup hiding, nothing opens, so a click on the swatch that
    // dismisses the popup does not bring it straight back. After hiding at 10000 ms, a request at
    // 10300 is ignored and one at 10500 is served.
    if (!p || colorpopup_clock_ms() - colorcomponentproxy_hidetime(p) < 500) return;
    void *view = owner.getPatcherView();
    // The well is a box and needs a patcher to live in, so a view without one gets no popup.
    void *patcher = view ? patcherview_get_patcher(view) : nullptr;
    if (!patcher) return;
    // One hidden well at a time: a well left from an earlier opening goes first.
    if (valid(well)) {
        // The proxy is detached first, so it hears nothing from a well that is being freed.
        object_detach_byptr(p, well);
        object_free(well);
    }
    if (valid(retired)) object_free(retired);
    well = retired = nullptr;
    dictionary *d = dictionary_sprintf(
        "@kivclass colorwell @patching_rect -100 -100 10 10 @bgcolor 0 0 0 1 @preview default @draggable 0 "
        "@isfillattr %ld @hidden 1",
        long(fillMode));
    if (!d) return;
    // Names go in as typed values, one per entry.
    dictionary_appendsym(d, S("colorattrname"), attribute_name(extra));
    dictionary_appendsym(d, S("captiontext"), S(""));
    dictionary_appendsym(d, S("dragrole"), S("color"));
    void *b = newobject_fromdictionary(patcher, d);
    // The dictionary belongs to this function and is freed whether or not the box was made.
    object_free(d);
    // The creation call returns the box, while the attribute calls and the popup need the object
    // inside it.
    well = b ? jbox_get_object(b) : nullptr;
    if (!well) return;
    object_attach_byptr_register(p, well, S("nobox"));
    owner.showClickScreen(p);
    const juce::Rectangle<int> screen = getScreenBounds();
    rect r{double(screen.getX()), double(screen.getY()), double(screen.getWidth()), double(screen.getHeight())};
    // The well gets the current value before the popup is built on it, so the picker starts from
    // what the cell shows.
    if (fillMode) {
        object_method(well, S("set"), &fill, reinterpret_cast<void *>(intptr_t(1)), reinterpret_cast<void *>(intptr_t(1)));
    } else {
        const juce::Colour k(colour);
        const double v[4] = {k.getRed() / 255.0, k.getGreen() / 255.0, k.getBlue() / 255.0, k.getAlpha() / 255.0};
        object_attr_setdouble_array(well, S("color"), 4, v);
    }
    t_colorpopup *open = colorpopup_new(well, 0, fillMode ? 8 : 0);
    if (!open) return;
    // The popup is stored and attached to the proxy before it is shown, so reports sent while it
    // opens already have a listener.
    popup = open;
    object_attach_byptr(p, open);
    object_method(open, S("show"), view, view, &r);
    owner.setPopupCell(this);
    // A fresh opening starts with no edit in progress; the begin message waits for the first
    // change.
    editOpen = 0;
    popupOpen = 1;
    repaint();
}

// ---- drops ----

namespace {

// The result can be null, so both callers test it before asking for a role.
t_jdrag *drag_of(const juce::DragAndDropTarget::SourceDetails &details) {
    return jdrag_fromdescription(details.description.toString().toRawUTF8());
}

}  // namespace

bool ColorCustomComponent::isInterestedInDragSource(const SourceDetails &details) {
    t_jdrag *d = drag_of(details);
    return d && (jdrag_matchdragrole(d, S("attribute"), 0) || jdrag_matchdragrole(d, S("color"), 0));
}

void ColorCustomComponent::itemDragEnter(const SourceDetails &) {
    dragOver = 1;
    repaint();
}

void ColorCustomComponent::itemDragExit(const SourceDetails &) {
    dragOver = 0;
    repaint();
}

void ColorCustomComponent::itemDropped(const SourceDetails &details) {
    t_jdrag *d = drag_of(details);
    // Accepting the hover is broader than setting a value: the value is set only for the color
    // role without the attribute role.
    if (d && !jdrag_matchdragrole(d, S("attribute"), 0) && jdrag_matchdragrole(d, S("color"), 0)) {
        void *o = jdrag_getobject(d, 0);
        long n = 0;
        atom *av = nullptr;
        // The call allocates the atom array and hands it over, so it is released below even when
        // the value was not usable.
        if (valid(o) && object_attr_getvalueof(o, S("color"), &n, &av) == KIV_ERR_NONE && n > 0) {
            jrgba c{};
            atoms_to_jrgba(n, av, &c);
            // A drop is one complete change, with its own begin, value and end.
            beginEdit();
            setColourValue(c);
            endEdit();
        }
        if (av) sysmem_freeptr(av);
    }
    // JUCE sends no itemDragExit after a drop, so the highlight has to be cleared here too.
    dragOver = 0;
    repaint();
}

}  // namespace kiv
