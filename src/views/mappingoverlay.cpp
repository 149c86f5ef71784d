// The parameter-mapping overlay of a patcher canvas: painting the tints,
// dashes, markers and veil, and the clicks that choose, enable and offer
// boxes for mapping.
#include "views/canvas/mappingoverlay.h"

#include <cmath>

#include "boxes/undo.h"
#include "kernel/kernel.h"
#include "kiv/eventcontext.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "parameters/hub.h"
#include "parameters/mapping.h"
#include "patcher/model.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/patcherview.h"

namespace kiv::views {
namespace {

// Lays a coloured layer over a patcher canvas that sorts its boxes for parameter mapping and
// handles clicks on them. Painting tints parameters, dashes the outline of boxes that could become
// parameters, marks those mapped from the current source and veils the rest. A mouse press is
// traced through the layer to the box below, which then becomes the focus of the patcher's mapping
// record or gets a context menu. The colour and source that painting uses are set by showOrHide.
symbol *S(const char *t) { return gensym(t); }

// The object a box holds, else the box.
void *held(jbox *b) {
    void *o = b ? jbox_get_object(b) : nullptr;
    return o ? o : b;
}

bool mappable_null(jbox *b) {
    void *v = nullptr;
    // True just when the entry exists and holds null, so a box without the entry does not count.
    // In paint this keeps a box from being tinted even if it has a numeric parameter.
    return object_obex_lookup(held(b), S("parameter_mappable"), &v) == KIV_ERR_NONE && !v;
}

juce::Colour sat(juce::Colour c, float factor) {
    // Capped at full saturation: with a factor of 1.5, 0.4 becomes 0.6 and 0.8 becomes 1.
    return c.withSaturation(std::min(1.0f, c.getSaturation() * factor));
}

}  // namespace

ParameterMappingOverlay::ParameterMappingOverlay(PatcherComponent *c) : canvas(c), source(S("")) {
    setOpaque(false);
    setInterceptsMouseClicks(true, true);
}

void ParameterMappingOverlay::showOrHide(bool show, symbol *src, const double *rgb) {
    // A null rgb keeps the colour of the previous call.
    if (rgb) colour = juce::Colour::fromFloatRGBA(float(rgb[0]), float(rgb[1]), float(rgb[2]), 1.0f);
    source = show && src ? src : S("");
    if (show && !isVisible()) {
        // Over the canvas, which the viewport may have added after it.
        toFront(false);
        juce::Desktop::getInstance().getAnimator().fadeIn(this, 200);
        setVisible(true);
    } else if (!show && isVisible()) {
        setVisible(false);
    }
    // Colour or source may have changed while the visibility stayed the same, so the repaint is
    // not tied to it.
    repaint();
}

void ParameterMappingOverlay::paint(juce::Graphics &g) {
    if (!active || !canvas || !canvas->getPatcher()) return;
    void *patcher = canvas->getPatcher();
    const double z = canvas->getZoom();
    const int m = int(7 * z);
    const auto bounds = getLocalBounds();
    const bool presentation = canvas->isPresentation();
    juce::RectangleList<int> tints, holders;
    std::vector<juce::Rectangle<int>> dashed, markers;
    juce::Rectangle<int> revealed;
    auto *focus = dynamic_cast<BoxComponent *>(canvas->mappingFocusBox.get());
    for (auto &owned : canvas->getAllBoxComponents()) {
        BoxComponent *bc = owned.get();
        jbox *b = bc ? bc->getBox() : nullptr;
        if (!b || !bc->getParentComponent() || (presentation && !b->presentation)) continue;
        auto r = getLocalArea(bc->getParentComponent(), bc->getBounds());
        // The rectangle is drawn in by 7 pixels a side at zoom 1: a component of 114 by 36 gives
        // 100 by 22. The limit at 0 keeps tiny components from getting a negative size.
        r = juce::Rectangle<int>(r.getX() + m, r.getY() + m, std::max(0, r.getWidth() - 2 * m),
                                 std::max(0, r.getHeight() - 2 * m));
        // The first matching case wins, so a box that is already a parameter is not dashed as
        // well.
        if (!mappable_null(b) && params::object_parameter_getnumeric(patcher, b)) {
            tints.add(bc == focus ? r.expanded(int(3.5 * z)) : r);
            if (bc == focus) revealed = r;
            symbol *name = params::object_parameter_getlongname(patcher, b);
            if (name && params::parameter_map_hasmapping(patcher, source, name))
                markers.push_back({r.getRight() - 6, r.getY() + 1, 5, 5});
        } else if (params::parameter_map_isobjectmappable(patcher, b, 1)) {
            dashed.push_back(r);
        } else if (dynamic_cast<ViewHolderBoxComponent *>(bc)) {
            symbol *cls = object_classname(held(b));
            // Views of other patchers stay free of the veil, except for these two classes, which
            // remain under it.
            if (cls != S("kiv~") && cls != S("akvd~")) holders.add(r);
        }
    }
    g.setColour(sat(colour, 1.5f).withAlpha(juce::uint8(0x33)));
    for (const auto &r : tints) g.fillRect(r);
    if (!dashed.empty()) {
        juce::Path outline;
        for (const auto &r : dashed) outline.addRectangle(r.toFloat());
        juce::PathStrokeType stroke(4.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
        juce::Path solid;
        // The outline is filled twice, first as a fainter solid line and then with stronger dashes
        // on top, so the gaps still show some colour.
        stroke.createStrokedPath(solid, outline, {}, 4.0f);
        g.setColour(sat(colour, 1.5f).withAlpha(juce::uint8(0x73)));
        g.fillPath(solid);
        const float dash = float(5 * z);
        const float lengths[4] = {dash, dash, dash, dash};
        juce::Path dashes;
        stroke.createDashedStroke(dashes, outline, lengths, 4, {}, 4.0f);
        g.setColour(sat(colour, 1.5f).withAlpha(juce::uint8(0xB3)));
        g.fillPath(dashes);
    }
    // revealed stays empty unless the focus box was tinted above, so a focus box of another kind
    // gets no frame.
    if (revealed.getWidth() > 0 && revealed.getHeight() > 0) {
        g.setColour(sat(colour, 0.6f));
        g.drawRect(revealed.expanded(int(1.75 * z)).toFloat(), float(3.5 * z));
    }
    g.setColour(juce::Colour::fromFloatRGBA(colour.getFloatRed() * 0.71428573f, colour.getFloatGreen() * 0.71428573f,
                                            colour.getFloatBlue() * 0.71428573f, 1.0f)
                    .withAlpha(juce::uint8(0xCC)));
    for (const auto &r : markers) g.fillRect(r);

    // The veil over everything but the parameters (and views of other patchers).
    juce::RectangleList<int> clear;
    // Tinted areas are cut to 3 pixels inside the edge, so the veil still covers the rim of the
    // canvas.
    const auto inner = bounds.reduced(3);
    if (!inner.isEmpty())
        for (const auto &r : tints) clear.add(r.getIntersection(inner));
    clear.add(holders);
    // Dashed boxes are taken out again with a 2 pixel margin, so they stay veiled even where they
    // overlap a tinted box or a view.
    for (const auto &r : dashed) clear.subtract(r.expanded(2));
    {
        // The saved state restores the clip region, or the frame drawn below would be missing
        // wherever the veil has holes.
        juce::Graphics::ScopedSaveState keep(g);
        for (const auto &r : clear) g.excludeClipRegion(r);
        g.setColour(juce::Colour(juce::uint8(0xF5), juce::uint8(0xF5), juce::uint8(0xF5), juce::uint8(0x7F)));
        g.fillRect(bounds);
    }
    void *view = canvas->getView();
    // The frame is drawn for a top view, not for a view nested in another one.
    if (view && object_is_valid(view) && patcherview_get_topview(view) == view) {
        g.setColour(sat(colour, 0.5f));
        g.drawRect(juce::Rectangle<int>(0, 0, bounds.getWidth(), bounds.getHeight()), 6);
    }
}

BoxComponent *ParameterMappingOverlay::boxAt(const juce::MouseEvent &e) {
    juce::Component *content = canvas ? canvas->getContent() : nullptr;
    if (!content) return nullptr;
    // The overlay lies over the canvas and would be hit itself, so it stops taking clicks during
    // the lookup. The setting from the constructor is restored before returning.
    setInterceptsMouseClicks(false, false);
    const auto at = content->getLocalPoint(this, e.getPosition());
    juce::Component *hit = content->getComponentAt(at);
    setInterceptsMouseClicks(true, true);
    // The hit may be a child within a box, so the search climbs to the nearest box component. On
    // bare canvas it reaches content and the result is null.
    for (; hit && hit != content; hit = hit->getParentComponent())
        if (auto *bc = dynamic_cast<BoxComponent *>(hit)) return bc;
    return nullptr;
}

// Chooses the box as the learning target (a control-click first makes it a
// parameter); true when the click was taken.
bool ParameterMappingOverlay::clickBox(BoxComponent *bc, const juce::MouseEvent &e) {
    void *patcher = canvas->getPatcher();
    jbox *b = bc->getBox();
    const auto mods = e.mods;
    auto select = [&]() -> bool {
        symbol *name = params::object_parameter_getlongname(patcher, b);
        // No long name means the box is not a parameter, and the click is left to the caller. With
        // a name the click counts as taken even if there is no mapping record.
        if (!name) return false;
        if (params::pmap_record *x = params::pmap_getrecord(patcher, false)) params::pmap_set_focus_by_name(x, name);
        return true;
    };
    if (!mods.isShiftDown() && !mods.isCtrlDown() && !mods.isAltDown() && select()) return true;
    if (mods.isCtrlDown() && params::parameter_map_isobjectmappable(patcher, b, 1)) {
        void *c = jpatcher_get_controller(patcher);
        // The caller's event context is kept and put back after the attribute change, so the one
        // begun here does not outlast it.
        eventcontext *before = eventcontext_get();
        eventcontext_begin(16, 4096, 0, patcher);
        if (c) {
            atom ref, on;
            atom_setobj(&ref, b);
            atom_setlong(&on, 1);
            jpatchercontroller_do_setattr(c, 1, &ref, S("parameter_enable"), -1, 1, &on);
        }
        eventcontext_end();
        eventcontext_set(before);
        // The name is looked up again, since the box may have one now that it has been enabled.
        return select();
    }
    return false;
}

void ParameterMappingOverlay::openBoxMenu(BoxComponent *bc, const juce::MouseEvent &e) {
    auto *view = static_cast<t_patcherview *>(canvas->getView());
    t_menu *menu = jmenu_lookup(S("boxmappingcontextmenu"));
    if (!view || !menu) return;
    view->mapping_ctx_box = bc->getBox();
    // The items read the box: their texts and enabling follow it.
    jmenu_updatecommandstates(menu, view);
    const auto screen = e.getScreenPosition();
    object_method(view, S("popupmenu"), menu, reinterpret_cast<void *>(intptr_t(screen.x)),
                  reinterpret_cast<void *>(intptr_t(screen.y)));
    // The box applies to this one menu, so it is cleared once the popup call returns.
    view->mapping_ctx_box = nullptr;
}

void ParameterMappingOverlay::mouseDown(const juce::MouseEvent &e) {
    if (!active || !canvas || !canvas->getPatcher()) return;
    BoxComponent *bc = boxAt(e);
    juce::Component::SafePointer<ParameterMappingOverlay> self(this);
    // On macOS a control-click also counts as a popup click. Leaving it out here lets it reach
    // clickBox, which uses it to enable a parameter.
    if (e.mods.isPopupMenu() && !e.mods.isCtrlDown()) {
        if (bc) openBoxMenu(bc, e);
    } else if (!bc || !clickBox(bc, e)) {
        if (bc) {
            openBoxMenu(bc, e);
        } else if (params::pmap_record *x = params::pmap_getrecord(canvas->getPatcher(), false)) {
            // A plain click on bare canvas clears the mapping focus.
            params::pmap_set_focus_by_name(x, nullptr);
        }
    }
    // A menu command may have deleted the overlay, so it is checked before repainting.
    if (self) repaint();
}

}  // namespace kiv::views
