// The colour well box and its component. A click opens the colour picker
// popup under the well (a second click closes it; a click within 500 ms of
// the popup closing does not reopen it); the popup writes the colour into the
// well's attributes and tells it "updatecolor", which the well passes on as
// "colorchange" to whoever listens. The Colors window reaches the well through
// a `colorproxy` client of the colour panel.
#include "objects/colorwell.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "app/maintenance.h"
#include "graphics/styles.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/dictionary.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcher.h"
#include "kiv/jsvg.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/themes.h"
#include "objects/colorpanel.h"
#include "objects/colorpopup.h"

namespace kiv {

// Shows a colour or fill as an icon or disc and lets the user change it through a popup or the
// Colors window. A click on the component sends showpopup; the popup then reports through
// updatecolor, and the Colors window through client_callback. Both routes end in notifications to
// the well's listeners. The well owns its component, popup, caption and Colors-window client, and
// clears each pointer around the free so that the notification a free causes cannot lead to a
// second one. The stored fill and the component's copy are separate, so a new fill reaches the
// component through the set message.
void caption_install();

namespace {

symbol *S(const char *s) { return gensym(s); }

class_record *g_class = nullptr;

bool valid(void *o) { return o && object_is_valid(o); }

bool dialogs_off() { return dialog_suppressed() != 0; }

// The well's rectangle in the view's mode, moved to the screen; false without a view.
bool screen_rect(t_colorwell *x, void *view, rect *out) {
    // The view may have been freed since it was stored, so it is checked before it is asked for
    // its mode.
    if (!valid(view)) return false;
    rect r{};
    if (patcherview_get_presentation(view))
        jbox_get_presentation_rect(x, &r);
    else
        jbox_get_patching_rect(x, &r);
    // The conversion is looked up by name, and a view without that method counts as having no
    // screen position.
    method m = zgetfn(view, S("canvastoscreen"));
    if (!m) return false;
    int32_t sx = 0, sy = 0;
    // Just the top-left corner is converted. The width and height are passed on as the box has
    // them, with no zoom applied.
    method_as<long (*)(void *, double, double, int32_t *, int32_t *)>(m)(view, r.x, r.y, &sx, &sy);
    *out = rect{double(sx), double(sy), r.width, r.height};
    return true;
}

// Unlinking the client from the Colors window makes it call back with state 4,
// which forgets the client: the pointer is taken first, so it is still freed.
void release_client(t_colorwell *x) {
    void *client = x->client;
    if (!client) return;
    // With the field already null, the state 4 callback finds no client to queue for freeing, and
    // the free two lines down is the single one.
    x->client = nullptr;
    if (!dialogs_off()) colorpanel_enable(client, nullptr, 0);
    // This runs with dialogs off too, because m_picker creates a client even then. The check
    // covers a client that went away during the unlinking.
    if (valid(client)) object_free(client);
}

// Runs later from the main queue with the client as its first argument. The client may have been
// freed in the meantime, hence the check.
void *free_stopped_client(void *client, symbol *, long, atom *) {
    if (valid(client)) object_free(client);
    return nullptr;
}

// The link from the Colors window back to the well. State 1 opens a transaction and state 3 closes
// one; states 1 to 3 also write the colour, so state 2 is a plain change in between. State 4 means
// the link has ended.
void client_callback(void *userdata, long state, const jrgba *colour) {
    auto *x = static_cast<t_colorwell *>(userdata);
    if (!valid(x)) return;
    if (state == 1) object_notify(x, S("colorwell_begintransaction"), nullptr);
    if (state == 3) object_notify(x, S("colorwell_endtransaction"), nullptr);
    if (state >= 1 && state <= 3 && colour) {
        const double v[4] = {colour->red, colour->green, colour->blue, colour->alpha};
        // Writing through the attribute, not the field, lets whoever is attached to the well hear
        // of the new colour.
        object_attr_setdouble_array(x, S("pickercolor"), 4, v);
    }
    if (state == 4) {
        object_notify(x, S("colorwell_stop"), nullptr);
        // The component exists only between newpatcherview and freepatcherview, so the link can
        // end while there is nothing to repaint.
        if (x->component) {
            x->component->pressed = false;
            x->component->repaint();
        }
        // The Colors window let the client go (closed, or taken by another
        // client): the well forgets it and frees it from the main queue, as the
        // client is still inside its own notification here.
        if (void *stopped = x->client) {
            // Cleared before the free is queued, so a release_client call that comes first finds
            // nothing and the client is freed once.
            x->client = nullptr;
            defer_low(stopped, as_method(&free_stopped_client), nullptr, 0, nullptr);
        }
    }
}

// Shared ending for a popup that was freed and one that is merely hiding. The time stored here is
// what mouseUp compares with, and the Colors window is let go because its link lasts no longer
// than the popup.
void popup_closed(t_colorwell *x) {
    x->popup = nullptr;
    x->popupclosetime = double(colorpopup_clock_ms());
    release_client(x);
}

// ---- messages ----

void *m_showpopup(t_colorwell *x) {
    // An open popup makes this message a close, which is what gives the well its toggle behaviour.
    if (x->popup) {
        // Its "free" notification records the closing time and forgets it.
        if (valid(x->popup)) object_free(x->popup);
        // Needed when the popup was no longer valid: nothing was freed then, so no notification
        // cleared the field.
        x->popup = nullptr;
        return nullptr;
    }
    // Both values share bits 0 and 1; 11 is 3 plus 8, and bit 3 is what makes the popup
    // gradient-capable.
    t_colorpopup *p = colorpopup_new(x, x->popupoffset, x->isfillattr ? 11 : 3);
    if (!p) return nullptr;
    void *patcher = jbox_get_patcher(x);
    void *view = patcher ? jpatcher_get_firstview(patcher) : nullptr;
    rect r{};
    if (!screen_rect(x, view, &r)) {
        // Without a usable view the popup gets the box's patching rectangle, which is in patcher
        // and not screen coordinates.
        jbox_get_patching_rect(x, &r);
    }
    // Stored before the popup is shown, so m_notify already recognises it if it reports back
    // during the call.
    x->popup = p;
    object_method(p, S("show"), view, x->captionview, &r);
    object_notify(x, S("popupshowing"), nullptr);
    if (x->component) {
        x->component->pressed = true;
        x->component->repaint();
    }
    return nullptr;
}

// Keeps the Colors window in step with the well. Mode 1 links the client to the window with a
// starting colour, while other modes just hand over the colour. A null colour means the well's own
// plain colour.
void *m_picker(t_colorwell *x, long mode, jrgba *colour) {
    // Created at first need and then reused until the popup closes or the Colors window lets it
    // go.
    if (!x->client) x->client = colorproxy_new(&client_callback, x);
    jrgba c = colour ? *colour : x->fill.color;
    if (!dialogs_off() && x->client) {
        if (mode == 1)
            colorpanel_enable(x->client, &c, 1);
        else
            colorpanel_setclientcolor(x->client, &c);
    }
    if (x->component) {
        x->component->pressed = true;
        x->component->repaint();
    }
    return nullptr;
}

// Shows a fill and, if asked, stores it and tells the listeners. With copy at 0 the component gets
// the fill while the well's attributes stay as they are.
void *m_set(t_colorwell *x, fillspec *f, long copy, long notify) {
    if (!f) return nullptr;
    if (x->component) {
        x->component->fill = *f;
        x->component->repaint();
    }
    // When the caller passes the well's own fill this would copy it onto itself, which is why
    // m_updatecolor leaves copy at 0.
    if (copy) x->fill = *f;
    if (notify) object_notify(x, S("colorchanged"), nullptr);
    return nullptr;
}

void *m_get(t_colorwell *x, fillspec *f) {
    if (f) *f = x->fill;
    return nullptr;
}

// The popup has already written the attributes, so the work left is to refresh the component, then
// tell listeners, then pass the colour to the Colors window.
void *m_updatecolor(t_colorwell *x, jrgba *colour) {
    m_set(x, &x->fill, 0, 0);
    // Listeners receive a pointer to the well's own fill, not a copy, so it changes with the well.
    object_notify(x, S("colorchange"), &x->fill);
    // Mode 0 updates the colour without linking the client to the window.
    m_picker(x, 0, colour);
    return nullptr;
}

// Sends the given name as a notification from the well, with no data.
void *m_colornotify(t_colorwell *x, symbol *name) {
    if (name) object_notify(x, name, nullptr);
    return nullptr;
}

void *m_showcaption(t_colorwell *x) {
    // A caption needs its object, a non-empty text and a visible view; if one is missing the
    // request is dropped quietly.
    if (!valid(x->caption) || !x->captiontext || !x->captiontext->name[0] || !valid(x->view)) return nullptr;
    rect b{};
    jbox_get_patching_rect(x, &b);
    double v[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(x->view, S("rect"), 4, v);
    // The box position is shifted by the view's own origin. The height runs from the well's top to
    // the view's bottom: a well at y 20 in a view 100 high gives 80.
    double area[4] = {b.x + v[0], b.y + v[1], b.width, v[3] - b.y};
    // Dark grey is the starting value, which the named theme colour replaces when there is one.
    double bg[4] = {0.2, 0.2, 0.2, 1};
    jcolor_getcolor(S("formatpalette_background"), bg, nullptr);
    jrgba background{bg[0], bg[1], bg[2], bg[3]};
    object_method(x->caption, S("show"), x->captionview, area, x->captiontext->name, nullptr, &background,
                  reinterpret_cast<void *>(intptr_t(1)), reinterpret_cast<void *>(intptr_t(1)));
    return nullptr;
}

void *m_hidecaption(t_colorwell *x) {
    if (valid(x->caption)) object_method(x->caption, S("hide"));
    return nullptr;
}

// Attaching to the view makes its attribute changes arrive in m_notify, which is how an open popup
// can follow a view that moves or scrolls.
void *m_patcherview_vis(t_colorwell *x, void *view) {
    if (view) object_attach_byptr_register(x, view, S("nobox"));
    x->view = view;
    return nullptr;
}

void *m_patcherview_invis(t_colorwell *x, void *view) {
    if (view) object_detach_byptr(x, view);
    // A different view may have become visible before this one went, and that newer one must be
    // kept.
    if (x->view == view) x->view = nullptr;
    return nullptr;
}

// A well has one component at a time, so a new view replaces the one made for an earlier view. The
// view is lent the component; deleting it stays with the well.
void *m_newpatcherview(t_colorwell *x, void *view) {
    auto *c = new ColorWellComponent(x);
    if (x->component) delete x->component;
    x->component = c;
    if (view && zgetfn(view, S("setcontainedcomponent")))
        object_method(view, S("setcontainedcomponent"), x, static_cast<juce::Component *>(c));
    return nullptr;
}

void *m_freepatcherview(t_colorwell *x, void *) {
    delete x->component;
    x->component = nullptr;
    return nullptr;
}

// Handles the end of the popup, the popup hiding and, while a popup is open, changes to the well's
// colour or to the view. Apart from the popup's own free, messages continue to the box's default
// handling.
void *m_notify(t_colorwell *x, symbol *s, symbol *msg, void *sender, void *data) {
    if (msg == S("free")) {
        if (x->component) x->component->pressed = false;
        if (sender && sender == x->popup) {
            // The test on the sender matters because other attached objects, such as the view,
            // report their own free here too.
            popup_closed(x);
            return nullptr;
        }
    } else if (msg == S("popuphiding")) {
        if (x->component) x->component->pressed = false;
        // This clears the popup field, so when the hidden popup is freed later the sender test
        // above no longer matches and the closing time is not recorded twice.
        if (x->popup) popup_closed(x);
        jbox_redraw(&x->box);
    } else if (msg == S("attr_modified") && x->popup) {
        // The notification's data is the attribute object, so its name has to be asked for.
        symbol *name = data ? static_cast<symbol *>(object_method(data, S("getname"))) : nullptr;
        if (sender == x && name == S("color")) {
            object_notify(x, S("colorchanged"), nullptr);
        } else if (sender && sender != x && (name == S("rect") || name == S("visiblecanvasrect"))) {
            rect r{};
            if (patcherview_get_presentation(sender))
                jbox_get_presentation_rect(x, &r);
            else
                jbox_get_patching_rect(x, &r);
            if (r.x != x->followed[0]) {
                x->followed[0] = r.x;
                x->followed[1] = r.y;
                x->followed[2] = r.width;
                x->followed[3] = r.height;
                // The popup is placed on the screen, so the box rectangle used for the comparison
                // is not what it gets.
                rect screen{};
                if (screen_rect(x, sender, &screen)) object_method(x->popup, S("updateviewrect"), &screen);
            }
        }
    }
    return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
}

// `label` is a second name of `colorattrname`.
kiv_err label_get(t_colorwell *x, void *, long *argc, atom **argv) {
    char alloc = 0;
    if (atom_alloc(argc, argv, &alloc) != KIV_ERR_NONE) return KIV_ERR_OUT_OF_MEMORY;
    // The reply is never a null symbol: an unset name is given as the empty one.
    atom_setsym(*argv, x->colorattrname ? x->colorattrname : S(""));
    *argc = 1;
    return KIV_ERR_NONE;
}

kiv_err label_set(t_colorwell *x, void *, long argc, atom *argv) {
    // A missing or non-symbol value leaves the name unchanged and still reports no error.
    if (argc >= 1 && argv && argv[0].tag == atomtype_sym) x->colorattrname = argv[0].value.s;
    return KIV_ERR_NONE;
}

void *colorwell_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    // The box is built from a dictionary, so creation with plain arguments, or before
    // colorwell_install has run, yields null.
    if (!d || !g_class) return nullptr;
    auto *x = static_cast<t_colorwell *>(object_alloc(g_class));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0x43, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    // The defaults from here on must come before attr_dictionary_process, which would otherwise
    // have its saved values overwritten.
    x->popupoffset = 4;
    x->preview = x->dragrole = x->captiontext = x->stylemapname = S("");
    x->colorattrname = S("color");
    x->draggable = x->isfillattr = 0;
    x->popup = x->client = nullptr;
    x->popupclosetime = 0;
    x->enable = 1;
    x->fill.proportion = 0.5;
    x->fill.angle = 270;
    x->fill.color = x->fill.color1 = jrgba{0, 0, 0, 1};
    x->fill.color2 = jrgba{1, 1, 1, 1};
    x->caption = object_new(S("nobox"), S("caption"));
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

// Takes the well apart in an order that survives the callbacks each step can cause.
void colorwell_free(t_colorwell *x) {
    // First, because unlinking calls client_callback, which still uses the component deleted
    // further down.
    release_client(x);
    if (valid(x->view)) object_detach_byptr(x, x->view);
    x->view = nullptr;
    if (void *p = x->popup) {
        // Cleared before the free so that the popup's free notification does not match in m_notify
        // and run popup_closed on a well that is going away.
        x->popup = nullptr;
        if (valid(p)) object_free(p);
    }
    if (valid(x->caption)) object_free(x->caption);
    x->caption = nullptr;
    delete x->component;
    x->component = nullptr;
    jbox_free(&x->box);
}

// Packs a colour as the UI library's colour.
juce::Colour colour_of(const jrgba &c) { return jrgba_to_juce(c); }

}  // namespace

void colorwell_setfill(juce::Graphics &g, const fillspec &f, juce::Rectangle<float> area) {
    g.setFillType(fillspec_filltype(f, area));
}

// ---- the component ----------------------------------------------------------------------------

ColorWellComponent::ColorWellComponent(t_colorwell *o) : owner(o) {
    setWantsKeyboardFocus(false);
    if (owner && owner->preview && owner->preview->name[0]) {
        // A preview named text, for example, loads cp_text.svg.
        const std::string name = std::string("cp_") + owner->preview->name + ".svg";
        t_jsvg *svg = nullptr;
        // The drawing belongs to the cached picture, so it is not deleted here and paint works on
        // a copy.
        if (jsvg_load_cached(S(name.c_str()), &svg) == 0 && svg) icon = svg->drawable.get();
    }
    // Taken once, when the component is made; paint uses this packed value for the pressed
    // background and for the icon's white parts.
    if (owner) background = jrgba_to_colour(owner->bgcolor.red, owner->bgcolor.green, owner->bgcolor.blue,
                                            owner->bgcolor.alpha);
    // Opaque black is shown for a fill attribute until a set message brings the well's real fill.
    fill.color = jrgba{0, 0, 0, 1};
    fill.proportion = 0.5;
}

ColorWellComponent::~ColorWellComponent() = default;

void ColorWellComponent::mouseEnter(const juce::MouseEvent &) {
    if (owner) object_method(owner, S("showcaption"));
    repaint();
}

void ColorWellComponent::mouseExit(const juce::MouseEvent &) {
    if (owner) object_method(owner, S("hidecaption"));
    repaint();
}

void ColorWellComponent::mouseDown(const juce::MouseEvent &e) {
    // Kept for paint, which darkens the colour only for a press in the left 67 percent of the
    // width.
    pressX = e.x;
    if (owner) object_method(owner, S("hidecaption"));
    repaint();
}

void ColorWellComponent::mouseDrag(const juce::MouseEvent &e) {
    // Only a `draggable` well carries itself (its colour and drag role) as the drag's item.
    if (!owner || !owner->draggable || e.getDistanceFromDragStart() == 0) return;
    auto *container = juce::DragAndDropContainer::findParentDragContainerFor(this);
    // Drag events keep coming while the mouse moves, so a drag already under way must not be
    // started again.
    if (!container || container->isDragAndDropActive()) return;
    const int h = getHeight();
    // A square is enough, since paint places the disc or icon in a square as high as the
    // component.
    juce::Image img(juce::Image::ARGB, h, h, true);
    {
        juce::Graphics g(img);
        g.fillAll(juce::Colour(0xFF53585Fu));
        paint(g);
    }
    img.multiplyAllAlphas(0.9f);
    t_jdrag *d = jdrag_reset();
    if (!d) return;
    // Not owned, so ending the drag leaves the well alive.
    jdrag_additem(d, owner, JDRAG_ITEM_NOTOWNED);
    container->startDragging(juce::String(jdrag_describe(d)), this, juce::ScaledImage(img));
}

void ColorWellComponent::mouseUp(const juce::MouseEvent &e) {
    repaint();
    // Moved, not merely held: the library counts a long press as a drag too.
    if (!owner || e.getDistanceFromDragStart() != 0) return;
    object_method(owner, S("hidecaption"));
    // Pressing the well can itself close the popup, and without the pause the release would open
    // it again. Closed at 1000 ms, a release at 1300 does nothing and one at 1501 opens it.
    if (double(colorpopup_clock_ms()) - owner->popupclosetime > 500) object_method(owner, S("showpopup"));
}

void ColorWellComponent::paint(juce::Graphics &g) {
    if (!owner) return;
    const float H = float(getHeight());
    // Leaves a margin of 3 pixels on both sides, so a height of 20 gives 14. Below 6 pixels it
    // stays at zero instead of going negative.
    const float side = std::max(0.0f, H - 6);
    jrgba c = owner->fill.color;
    if (!owner->enable) {
        double v[4] = {0.5, 0.5, 0.5, 1};
        jcolor_getcolor(S("toolbar_disabled_inactive"), v, nullptr);
        c = jrgba{v[0], v[1], v[2], v[3]};
    }
    juce::Colour P = colour_of(c);
    const bool translucent = c.alpha != 1.0;
    // Each channel drops to two thirds, 255 to 170. The product is an int, so 510 does not
    // overflow the byte before the division.
    if (isMouseButtonDown() && isMouseOver() && pressX <= 0.67 * getWidth())
        P = juce::Colour(juce::uint8(P.getRed() * 2 / 3), juce::uint8(P.getGreen() * 2 / 3),
                         juce::uint8(P.getBlue() * 2 / 3), P.getAlpha());
    if (!icon) {
        if (owner->isfillattr)
            colorwell_setfill(g, fill, {3, 3, side, side});
        else
            g.setColour(P);
        g.fillEllipse(3, 3, side, side);
        return;
    }
    // Set while the popup or the Colors window is in use; the background darkens to five sevenths,
    // 210 to 150.
    if (pressed) {
        const juce::Colour bg(background);
        g.fillAll(juce::Colour(juce::uint8(bg.getRed() * 5 / 7), juce::uint8(bg.getGreen() * 5 / 7),
                               juce::uint8(bg.getBlue() * 5 / 7), bg.getAlpha()));
    }
    // Recolouring changes the drawing itself, and the original is shared through the picture
    // cache.
    std::unique_ptr<juce::Drawable> copy = icon->createCopy();
    t_jsvg_remap remap;
    remap.drawing = copy.get();
    // Black in the icon stands for the colour. A translucent colour is split
    // sharply across the middle of each shape: laid over black above, over
    // white below. An opaque fill attribute shows its own fill, and an opaque
    // plain colour shows as it is.
    if (translucent) {
        // Two decimals, as the split's fill description is written.
        auto two = [](float v) { return std::round(double(v) * 100) / 100; };
        auto opaque = [&](juce::Colour c) { return jrgba{two(c.getFloatRed()), two(c.getFloatGreen()), two(c.getFloatBlue()), 1}; };
        fillspec split{};
        split.is_gradient = 1;
        split.has_points = 1;
        // The ends are 2 percent of the height apart, so a shape 100 pixels high blends over about
        // 2 pixels and the split looks sharp.
        split.pt1 = {0.5, 0.49};
        split.pt2 = {0.5, 0.51};
        split.angle = 270;
        split.proportion = 0.5;
        // Half-transparent white, for instance, becomes mid grey in the upper half and stays white
        // in the lower.
        split.color1 = opaque(juce::Colours::black.overlaidWith(P));
        split.color2 = opaque(juce::Colours::white.overlaidWith(P));
        svg::remap_storefill(remap, 0xFF000000u, split);
    } else if (owner->isfillattr) {
        // The fill as its fill dictionary gives it back (a gradient placed by
        // its angle gets the points the angle makes).
        fillspec shown = fill;
        // If no dictionary can be made, the component's fill is shown as it stands.
        if (dictionary *d = dictionary_new()) {
            fillspec_todictionary(&fill, d);
            fillspec_fromdictionary(d, &shown);
            object_free(d);
        }
        svg::remap_storefill(remap, 0xFF000000u, shown);
    } else {
        svg::remap_storecolor(remap, 0xFF000000u, P.getARGB());
    }
    // White parts of the icon take a tone that stands out against the background, so they stay
    // readable on dark and light alike.
    svg::remap_storecolor(remap, 0xFFFFFFFFu, juce::Colour(background).contrasting(0.6f).getARGB());
    svg::remap_drawable(remap, *copy);
    copy->setTransformToFit({3, 3, side, side}, juce::RectanglePlacement::centred);
    copy->draw(g, 1.0f);
}

// ---- the class ------------------------------------------------------------------------------

void colorwell_install() {
    // The caption and the popup are objects this box creates, so their classes are set up first.
    // The test on g_class makes the well's own registration happen once.
    caption_install();
    colorpopup_install();
    if (g_class) return;
    class_record *c = class_new("colorwell", as_method(&colorwell_new), as_method(&colorwell_free),
                                long(sizeof(t_colorwell)), nullptr, atomtype_gimme, 0);
    if (!c) return;
    // Makes the class receive its creation arguments as a dictionary, which colorwell_new
    // requires.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    // The cant type keeps these messages from being sent by patch cords with atoms; they take raw
    // pointers and are called from code.
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&m_notify), "notify");
    cant(as_method(&m_patcherview_vis), "patcherview_vis");
    cant(as_method(&m_patcherview_invis), "patcherview_invis");
    cant(as_method(&m_newpatcherview), "newpatcherview");
    cant(as_method(&m_freepatcherview), "freepatcherview");
    cant(as_method(&m_showpopup), "showpopup");
    cant(as_method(&m_picker), "picker");
    cant(as_method(&m_updatecolor), "updatecolor");
    cant(as_method(&m_set), "set");
    cant(as_method(&m_get), "get");
    cant(as_method(&m_colornotify), "colornotify");
    cant(as_method(&m_showcaption), "showcaption");
    cant(as_method(&m_hidecaption), "hidecaption");

    // The fill's members are exposed as attributes of the well, so their offsets are the fill's
    // own offset plus the member's.
    const long fill = long(offsetof(t_colorwell, fill));
    // No accessors are given, so values are read and written straight at the offset and no code of
    // the well runs on a change.
    auto plain = [c](const char *name, const char *type, long offset) {
        class_addattr(c, attr_offset_new(name, S(type), 0, nullptr, nullptr, offset));
    };
    // Four doubles in the order red, green, blue, alpha. The paint attribute redraws the box when
    // one is set, so a colour written by the popup shows at once.
    auto colour = [c](const char *name, long offset) {
        class_addattr(c, attr_offset_array_new(name, S("float64"), 4, 0, nullptr, as_method(&jgraphics_attr_setrgba),
                                               0, offset));
        class_attr_addattr_parse(c, S(name), "paint", S("long"), 0, "1");
    };
    plain("colorattrname", "symbol", long(offsetof(t_colorwell, colorattrname)));
    plain("popupoffset", "long", long(offsetof(t_colorwell, popupoffset)));
    plain("popupclosetime", "float64", long(offsetof(t_colorwell, popupclosetime)));
    plain("preview", "symbol", long(offsetof(t_colorwell, preview)));
    colour("bgcolor", long(offsetof(t_colorwell, bgcolor)));
    plain("draggable", "char", long(offsetof(t_colorwell, draggable)));
    plain("dragrole", "symbol", long(offsetof(t_colorwell, dragrole)));
    plain("filltype", "char", fill + long(offsetof(fillspec, is_gradient)));
    plain("isfillattr", "char", long(offsetof(t_colorwell, isfillattr)));
    colour("pickercolor", long(offsetof(t_colorwell, pickercolor)));
    colour("color", fill + long(offsetof(fillspec, color)));
    colour("color1", fill + long(offsetof(fillspec, color1)));
    colour("color2", fill + long(offsetof(fillspec, color2)));
    plain("proportion", "float64", fill + long(offsetof(fillspec, proportion)));
    plain("angle", "float64", fill + long(offsetof(fillspec, angle)));
    plain("captiontext", "symbol", long(offsetof(t_colorwell, captiontext)));
    plain("captionview", "object", long(offsetof(t_colorwell, captionview)));
    // Has no storage of its own, hence the two accessors in place of an offset.
    class_addattr(c, attribute_new("label", S("symbol"), 0, as_method(&label_get), as_method(&label_set)));
    plain("popup", "object", long(offsetof(t_colorwell, popup)));
    plain("stylemapname", "symbol", long(offsetof(t_colorwell, stylemapname)));
    plain("enable", "char", long(offsetof(t_colorwell, enable)));
    class_attr_addattr_parse(c, S("enable"), "paint", S("long"), 0, "1");
    // What a user sets is saved with the box (not the objects it shows, nor
    // `label`, a second name of `colorattrname`).
    for (const char *name : {"colorattrname", "popupoffset", "popupclosetime", "preview", "bgcolor", "draggable",
                             "dragrole", "filltype", "isfillattr", "pickercolor", "color", "color1", "color2",
                             "proportion", "angle", "captiontext", "stylemapname", "enable"})
        class_attr_addattr_parse(c, S(name), "save", S("long"), 0, "1");
    class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, "0. 0. 200. 200.");
    class_register(S("box"), c);
    // Set last, since colorwell_new takes a non-null value to mean the class is complete.
    g_class = c;
}

}  // namespace kiv
