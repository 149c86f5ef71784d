// The `svgcolor` box: an SVG picture shown as a button in the runtime's own
// windows, one SvgButtonComponent per patcher view. The box keeps five colour
// remap tables (global, mouse over, mouse down, on, off) that the components
// ask for at every paint, and the button's settings.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "graphics/graphics.h"
#include "graphics/svg.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/typedvalue.h"
#include "kiv/symbol.h"
#include "kiv/themes.h"
#include "kiv/dictobj.h"
#include "kernel/kernel.h"
#include "kiv/jbox.h"
#include "kiv/jdrag.h"
#include "kiv/jsvg.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/string.h"
#include "objects/svgbutton.h"
#include "os/utf8string.h"

namespace kiv {

// ---- the component ----------------------------------------------------------------------------------

SvgButtonComponent::SvgButtonComponent(void *owner, void *, symbol *picture) : owner_(owner) {
    // The button is worked by mouse alone, and a click leaves the keyboard focus where it was.
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    setPicture(picture);
}

// Stopped first, so that no pulse step reaches a component that is being taken apart.
SvgButtonComponent::~SvgButtonComponent() { stopTimer(); }

// A null or empty name, or a picture that fails to load, leaves picture_ null, and paint then
// draws nothing. The name is kept in either case.
void SvgButtonComponent::setPicture(symbol *picture) {
    pictureName_ = picture;
    t_jsvg *svg = nullptr;
    picture_ = picture && picture->name[0] && jsvg_load_cached(picture, &svg) == 0 ? svg : nullptr;
    repaint();
}

void SvgButtonComponent::reloadPicture() {
    if (!picture_ || !pictureName_) return;
    svg::cache_drop(pictureName_);
    picture_ = nullptr;
    setPicture(pictureName_);
}

void SvgButtonComponent::pulse(bool on, float step) {
    opacity_ = 1.0f;
    pulseStep_ = step;
    if (on)
        startTimer(50);
    else
        stopTimer();
    repaint();
}

// Flipping the sign of the step at both ends turns the fall into a rise and back, so the opacity
// swings between about 0.5 and 1.
void SvgButtonComponent::timerCallback() {
    opacity_ -= pulseStep_;
    if (opacity_ <= 0.5f || opacity_ >= 1.0f) pulseStep_ = -pulseStep_;
    repaint();
}

// The border is taken off on both sides, and with kept proportions the smaller side makes a square
// at the top left. A 100 by 60 button with a border of 5 leaves 90 by 50, so the area is 50 by 50
// at (5, 5). A border too wide for the button gives an empty area, which paint skips.
juce::Rectangle<float> SvgButtonComponent::targetArea() const {
    const float b = owner_ ? float(object_attr_getlong(owner_, gensym("bordersize"))) : 0.0f;
    float w = float(getWidth()) - 2 * b, h = float(getHeight()) - 2 * b;
    if (keepProportions_) w = h = std::min(w, h);
    return {b, b, std::max(0.0f, w), std::max(0.0f, h)};
}

// The owner fills from and to in place and each question overwrites the last answer, which is why
// the global pairs are copied out before a state is asked about.
void SvgButtonComponent::collectRemap(std::vector<std::pair<jrgba, jrgba>> &pairs) {
    if (!owner_) return;
    jrgba from[kMaxRemapPairs], to[kMaxRemapPairs];
    auto ask = [&](long state) {
        long count = 0;
        object_method(owner_, gensym("getremap"), reinterpret_cast<void *>(intptr_t(state)), &count, from, to);
        // The owner's count is limited to the size of the two arrays before it is used to read
        // them.
        return std::clamp(count, 0L, long(kMaxRemapPairs));
    };
    long n = ask(kRemapGlobal);
    for (long i = 0; i < n; ++i) pairs.emplace_back(from[i], to[i]);
    // The first state that applies and answers a pair wins; off when none does.
    const bool down = isMouseButtonDown(), over = isMouseOver();
    n = 0;
    // n carries the answer along the chain. For a pressed button under the pointer with an empty
    // mouse-down table and two mouse-over pairs, the first question gives 0, the second gives 2,
    // and the on and off tables are not asked.
    if (down) n = ask(kRemapDown);
    if (over && (n == 0 || !down)) n = ask(kRemapOver);
    if (toggleState_ && (n == 0 || !over)) n = ask(kRemapOn);
    if (n == 0) n = ask(kRemapOff);
    for (long i = 0; i < n; ++i) pairs.emplace_back(from[i], to[i]);
}

void SvgButtonComponent::paint(juce::Graphics &g) {
    if (!picture_ || !picture_->drawable) return;
    std::vector<std::pair<jrgba, jrgba>> pairs;
    collectRemap(pairs);
    // The cache owns the picture and may show it elsewhere, so the colours are changed on a copy.
    // Each paint starts from the unchanged drawing, and remaps never build on one another.
    std::unique_ptr<juce::Drawable> copy = picture_->drawable->createCopy();
    t_jsvg_remap remap;
    remap.drawing = copy.get();
    for (const auto &[a, b] : pairs) svg::remap_storecolor(remap, jrgba_to_juce(a).getARGB(), jrgba_to_juce(b).getARGB());
    if (!remap.colours.empty()) svg::remap_drawable(remap, *copy);
    juce::Rectangle<float> bounds = copy->getDrawableBounds();
    // The content area exists just for composite drawings; another kind of drawing keeps its
    // drawable bounds.
    if (useContentArea_)
        if (auto *composite = dynamic_cast<juce::DrawableComposite *>(copy.get()))
            bounds = composite->getContentArea();
    const juce::Rectangle<float> area = targetArea();
    // An empty drawing or target area gives no usable scale for the fit below.
    if (area.isEmpty() || bounds.isEmpty()) return;
    juce::Graphics::ScopedSaveState keep(g);
    // Parts of the drawing may lie outside its content area; the clip keeps them out of the
    // border.
    if (useContentArea_) g.reduceClipRegion(area.toNearestInt());
    // The placement scales the picture evenly and centres it, so it is not stretched when the area
    // has another shape.
    copy->setTransformToFit(area, juce::RectanglePlacement::centred);
    copy->draw(g, opacity_);
}

// The owner learns of mouse events as notifications without data; a button without an owner stays
// silent.
void SvgButtonComponent::notify(const char *what) {
    if (owner_) object_notify(owner_, gensym(what), nullptr);
}

void SvgButtonComponent::mouseEnter(const juce::MouseEvent &) {
    notify("mouseenter");
    repaint();
}

void SvgButtonComponent::mouseExit(const juce::MouseEvent &) {
    repaint();
    notify("mouseleave");
}

void SvgButtonComponent::mouseDown(const juce::MouseEvent &) {
    // Forgets an earlier drag, so that this press can count as a click in mouseUp.
    dragging_ = false;
    repaint();
    notify("mousedown");
}

// An empty result means that no drag should start: there is no live owner, its "draggable" is 0,
// or no drag object could be had.
juce::String SvgButtonComponent::dragDescription() {
    if (!owner_ || !object_is_valid(owner_) || !object_attr_getlong(owner_, gensym("draggable"))) return {};
    t_jdrag *d = jdrag_reset();
    if (!d) return {};
    // The box outlives the drag's use of it; drop targets find it through the live registry.
    jdrag_additem(d, owner_, JDRAG_ITEM_NOTOWNED);
    return kiv::utf8_string(jdrag_describe(d));
}

void SvgButtonComponent::mouseDrag(const juce::MouseEvent &e) {
    // Moved, not merely held: the library counts a long press as a drag too.
    if (e.getDistanceFromDragStart() <= 0) return;
    // Set before the checks below, so a press that moved is no click even when no drag can be
    // started.
    dragging_ = true;
    auto *container = juce::DragAndDropContainer::findParentDragContainerFor(this);
    // Drag events keep coming while the pointer moves; the second test stops them from starting
    // another drag on top of the running one.
    if (!container || container->isDragAndDropActive()) return;
    const juce::String description = dragDescription();
    if (description.isEmpty()) return;
    // The drag image is a snapshot of the button as it looks now, at least one pixel in size since
    // an image needs some extent.
    juce::Image picture(juce::Image::ARGB, juce::jmax(1, getWidth()), juce::jmax(1, getHeight()), true);
    {
        juce::Graphics g(picture);
        g.setColour(juce::Colour(0xff53585fu));
        paintEntireComponent(g, false);
    }
    picture.multiplyAllAlphas(0.9f);
    // Keeps the image under the pointer at the point where it was grabbed: a press at (12, 8) puts
    // the image's corner 12 left of and 8 above the pointer.
    const juce::Point<int> offset(-e.getMouseDownX(), -e.getMouseDownY());
    container->startDragging(description, this, juce::ScaledImage(picture), false, &offset);
}

void SvgButtonComponent::mouseUp(const juce::MouseEvent &e) {
    // Flips the component's own state; the box's `on` is not touched here, and m_int allows for
    // the difference.
    if (toggleMode_) toggleState_ = toggleState_ ? 0 : 1;
    repaint();
    // Both tests are needed: a pointer that moved away and came back has distance 0, but dragging_
    // still remembers the move.
    if (!dragging_ && e.getDistanceFromDragStart() == 0) notify("mouseup");
    dragging_ = false;
}

// The nearest ancestor that offers tooltips answers, even if its text is empty; without one there
// is no tooltip.
juce::String SvgButtonComponent::getTooltip() {
    for (juce::Component *p = getParentComponent(); p; p = p->getParentComponent())
        if (auto *t = dynamic_cast<juce::TooltipClient *>(p)) return t->getTooltip();
    return {};
}

// ---- the holder and the deletable menu item ---------------------------------------------------------

DoubleHolderComponent::DoubleHolderComponent(juce::Component *first, juce::Component *second)
    : first_(first), second_(second) {
    // Their visibility stays the owner's: one of the two is shown at a time.
    if (first_) addChildComponent(first_);
    if (second_) addChildComponent(second_);
}

// Whoever passed the two components in must not delete them as well. Either may be null.
DoubleHolderComponent::~DoubleHolderComponent() {
    delete second_;
    delete first_;
}

void DoubleHolderComponent::resized() {
    for (juce::Component *c : {first_, second_})
        if (c) c->setBounds(getLocalBounds());
}

// The text and extra pointers are kept as given, without a copy, so they must stay valid for as
// long as the item exists.
DeleteableItemComponent::DeleteableItemComponent(void *owner, void *, int itemId, const char *text, void *extra,
                                                 bool ticked)
    : CustomComponent(true), owner_(owner), itemId_(itemId), text_(text), extra_(extra),
      ticked_(ticked) {}

void DeleteableItemComponent::getIdealSize(int &idealWidth, int &idealHeight) {
    getLookAndFeel().getIdealPopupMenuItemSize(kiv::utf8_string(text_ ? text_ : ""), false, -1, idealWidth,
                                               idealHeight);
    // Room for the cross, which paint places 14 pixels from the right edge.
    idealWidth += 14;
}

// The menu's look draws the whole item first and the cross goes on top. The cross starts out light
// grey and takes a theme colour where one is found.
void DeleteableItemComponent::paint(juce::Graphics &g) {
    getLookAndFeel().drawPopupMenuItem(g, getLocalBounds(), false, true, isItemHighlighted(), ticked_, false,
                                       kiv::utf8_string(text_ ? text_ : ""), {}, nullptr, nullptr);
    jrgba c{0.9, 0.9, 0.9, 1};
    double on[4] = {0, 0, 0, 0};
    if (overCross_) {
        if (jcolor_getcolor(gensym("toolbar_enabled_on"), on, nullptr) == 0) c = jrgba{on[0], on[1], on[2], on[3]};
    } else {
        if (jcolor_getcolor(gensym("menu_text"), on, nullptr) == 0) c = jrgba{on[0], on[1], on[2], 1};
        // Away from the cross the opacity follows the highlight and not the theme: full when
        // highlighted, about 0.9 otherwise.
        c.alpha = isItemHighlighted() ? 1.0 : 230.0 / 255.0;
    }
    g.setColour(jrgba_to_juce(c));
    // The cross is 7 pixels square: in an item 200 wide it runs from x 186 to 193.
    const float x = float(getWidth() - 14), y = float(crossTop());
    g.drawLine(x, y, x + 7, y + 7);
    g.drawLine(x, y + 7, x + 7, y);
}

// The sensitive area reaches about 3 pixels beyond the cross on every side, to make it easier to
// hit. In an item 200 by 20 crossTop is 6, so x from 183 to 195 and y from 3 to 15 count as the
// cross.
bool DeleteableItemComponent::onCross(juce::Point<int> p) const {
    const int w = getWidth(), y0 = crossTop();
    return p.x >= w - 17 && p.x < w - 4 && p.y >= y0 - 3 && p.y < y0 + 10;
}

// Repaints only when the cross or the highlight changes, as this runs on every mouse move.
void DeleteableItemComponent::hover(juce::Point<int> p) {
    const bool cross = onCross(p), inside = getLocalBounds().contains(p);
    if (cross != overCross_ || inside != isItemHighlighted()) {
        overCross_ = cross;
        setHighlighted(inside);
        repaint();
    }
}

void DeleteableItemComponent::mouseExit(const juce::MouseEvent &) {
    if (overCross_ || isItemHighlighted()) {
        overCross_ = false;
        setHighlighted(false);
        repaint();
    }
}

void DeleteableItemComponent::mouseUp(const juce::MouseEvent &e) {
    // The release position decides, so the state is brought up to date before it is used.
    hover(e.getPosition());
    // The owner is told before the item is triggered, because triggering ends the menu. The id
    // travels as a pointer-sized value, since object_method passes untyped arguments.
    if (overCross_ && owner_)
        object_method(owner_, gensym("itemdeleted"), reinterpret_cast<void *>(intptr_t(itemId_)),
                      const_cast<char *>(text_ ? text_ : ""), extra_);
    if (overCross_ || isItemHighlighted()) triggerMenuItem();
}

// ---- the box ----------------------------------------------------------------------------------------

namespace {

symbol *S(const char *s) { return gensym(s); }

struct RemapTable {
    // from and to run in parallel and the first count entries are valid. Clearing a table just
    // sets count to 0.
    jrgba from[kMaxRemapPairs];
    jrgba to[kMaxRemapPairs];
    long count;
};

struct t_svgcolor {
    // The fields from filename on that serve as attributes are registered by offset in
    // svgcolor_install, so a changed type here needs the matching type name there.
    jbox box;
    std::map<void *, SvgButtonComponent *> *views;  // owned: a view only shows its component
    symbol *filename, *dataname, *dragrole;
    long dataindex;
    // Set by m_int and handed to the component of every new view.
    long on;
    char togglemode, draggable, freesize, pulse, visible, drawcontentarea;
    // Indexed by SvgRemapState, as are the two name lists below.
    RemapTable tables[5];
    // The dictionary last named by a "dictionary" message. The box holds one reference to it until
    // another replaces it or the box is freed.
    dictionary *held;
    long bordersize;
};

class_record *g_class = nullptr;
// The order is that of SvgRemapState, because stateindex returns the position as the state.
const char *const kStateNames[] = {"remap_global", "remap_mouseover", "remap_mousedown", "remap_on", "remap_off"};
// Position 0 is null because the global table has no colour attribute; loops over this list start
// at 1.
const char *const kColourAttrs[] = {nullptr, "mouseover_remap", "mousedown_remap", "on_remap", "off_remap"};

// Comparing pointers is enough, since gensym gives one symbol per name. Returns -1 for a name that
// is no state, which callers must test before indexing.
int stateindex(symbol *s) {
    for (int i = 0; i < 5; ++i)
        if (s == S(kStateNames[i])) return i;
    return -1;
}

// Runs f on the component of every view, so a setting reaches all windows at once. Without a map
// it does nothing.
template <class F> void each(t_svgcolor *x, F f) {
    if (x->views)
        for (auto &[view, c] : *x->views) f(*c);
}

void repaint_all(t_svgcolor *x) {
    each(x, [](SvgButtonComponent &c) { c.repaint(); });
}

// The comparison is exact: source colours that differ in the last digit are separate entries.
bool same(const jrgba &a, const jrgba &b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

// One target per source colour: storing red to blue and then red to green leaves a single pair,
// red to green. The caller must pass a state from 0 to 4.
void store_pair(t_svgcolor *x, int state, const jrgba &from, const jrgba &to) {
    RemapTable &t = x->tables[state];
    long i = 0;
    while (i < t.count && !same(t.from[i], from)) ++i;
    if (i == t.count) {
        if (t.count >= kMaxRemapPairs) return;  // a ninth pair is dropped
        ++t.count;
    }
    t.from[i] = from;
    t.to[i] = to;
    repaint_all(x);
}

// Serves all five remap messages; the message's own name picks the table. The numbers are red,
// green, blue and alpha of the source, then of the target: "remap_on 0 0 0 1 1 0 0 1" shows black
// as red while toggled on. Arguments after the eighth are ignored.
void *m_remap(t_svgcolor *x, symbol *s, long argc, atom *argv) {
    const int state = stateindex(s);
    if (state < 0) return nullptr;
    if (argc < 8 || !argv) {
        object_error(x, "%s requires 8 arguments", s->name);
        return nullptr;
    }
    double v[8];
    for (int i = 0; i < 8; ++i) v[i] = atom_getfloat(argv + i);
    store_pair(x, state, jrgba{v[0], v[1], v[2], v[3]}, jrgba{v[4], v[5], v[6], v[7]});
    return nullptr;
}

// Without arguments all five tables are emptied, otherwise the one named by the first argument; an
// unknown name empties none.
void *m_clear(t_svgcolor *x, symbol *, long argc, atom *argv) {
    if (argc > 0 && argv) {
        const int state = stateindex(atom_getsym(argv));
        if (state >= 0) x->tables[state].count = 0;
    } else {
        for (RemapTable &t : x->tables) t.count = 0;
    }
    repaint_all(x);
    return nullptr;
}

// Answers the question collectRemap asks. from and to need room for kMaxRemapPairs colours, any of
// the three outputs may be null, and a state outside 0 to 4 has no pairs.
void *m_getremap(t_svgcolor *x, void *state, long *count, jrgba *from, jrgba *to) {
    const auto i = intptr_t(state);
    long n = i >= 0 && i < 5 ? x->tables[i].count : 0;
    for (long k = 0; k < n; ++k) {
        if (from) from[k] = x->tables[i].from[k];
        if (to) to[k] = x->tables[i].to[k];
    }
    if (count) *count = n;
    return reinterpret_cast<void *>(intptr_t(n));
}

void *m_int(t_svgcolor *x, long n) {
    x->on = n;
    each(x, [n](SvgButtonComponent &c) {
        // Compared with the component's own state and not with the old `on`, because a click in
        // toggle mode flips the component alone.
        if (c.toggleState() != n) {
            c.setToggleState(n);
            c.repaint();
        }
    });
    jbox_redraw(&x->box);
    return nullptr;
}

void *m_getname(t_svgcolor *x, symbol **out) {
    if (out) *out = x->dataname;
    return nullptr;
}

void *m_dictionary(t_svgcolor *x, symbol *name) {
    // The lookup already takes a reference, so nothing more is retained below. An unknown name
    // reports an error and leaves the previous dictionary in place.
    dictionary *d = name ? dictobj_findregistered_retain(name) : nullptr;
    if (!d) {
        object_error(x, "no dictionary named %s", name ? name->name : "");
        return nullptr;
    }
    // The old reference goes after the new one was taken, so naming the same dictionary again
    // cannot free it in between.
    if (x->held) dictobj_release(x->held);
    x->held = d;
    x->dataname = name;
    x->dragrole = S("patcherdictionary");
    return nullptr;
}

void *m_pulsate(t_svgcolor *x, long n) {
    const char p = n ? 1 : 0;
    // Repeating the current setting must not reach the components, as pulse would jump back to
    // full opacity.
    if (p == x->pulse) return nullptr;
    x->pulse = p;
    each(x, [p](SvgButtonComponent &c) { c.pulse(p != 0, 0.05f); });
    return nullptr;
}

void *m_reload(t_svgcolor *x) {
    each(x, [](SvgButtonComponent &c) { c.reloadPicture(); });
    return nullptr;
}

void *m_newpatcherview(t_svgcolor *x, void *view) {
    // A view made where a freed one was takes the place of its component.
    if (auto old = x->views->find(view); old != x->views->end()) {
        delete old->second;
        x->views->erase(old);
    }
    auto *c = new SvgButtonComponent(x, view, x->filename);
    c->setVisible(x->visible != 0);
    // The view is handed the component only if it has a method for it. The cast matters: the
    // pointer travels untyped, so it must already be the address of the Component part of a class
    // with several bases.
    if (view && zgetfn(view, S("setcontainedcomponent")))
        object_method(view, S("setcontainedcomponent"), x, static_cast<juce::Component *>(c));
    (*x->views)[view] = c;
    // Settings may have changed before this view existed, so the component is given the box's
    // current ones here.
    c->setToggleMode(x->togglemode != 0);
    c->setToggleState(x->on);
    c->setKeepProportions(!x->freesize);
    c->setUseContentArea(x->drawcontentarea != 0);
    c->repaint();
    return nullptr;
}

// The component dies with its view; a view that is not in the map is ignored.
void *m_freepatcherview(t_svgcolor *x, void *view) {
    if (auto it = x->views->find(view); it != x->views->end()) {
        delete it->second;
        x->views->erase(it);
    }
    return nullptr;
}

void *m_notify(t_svgcolor *x, symbol *s, symbol *msg, void *sender, void *data) {
    return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
}

// Accepts the messages about a view being shown or hidden, which need no action here.
void *m_nothing(t_svgcolor *) { return nullptr; }

// ---- attributes ----

kiv_err filename_set(t_svgcolor *x, void *, long ac, atom *av) {
    // The name may come as a symbol or as a string object, whose text is turned into a symbol.
    // Anything else, or no value, leaves the empty name and so clears the picture.
    symbol *name = S("");
    if (ac > 0 && av) {
        if (atom_gettype(av) == atomtype_sym) {
            name = atom_getsym(av);
        } else if (atom_gettype(av) == atomtype_obj) {
            void *o = atom_getobj(av);
            if (o && object_classname(o) == S("string")) name = gensym(string_getptr(static_cast<string *>(o)));
        }
    }
    x->filename = name;
    each(x, [name](SvgButtonComponent &c) { c.setPicture(name); });
    return KIV_ERR_NONE;
}

// No repaint is needed, as the mode matters only when the mouse button is released.
kiv_err togglemode_set(t_svgcolor *x, void *, long ac, atom *av) {
    x->togglemode = ac > 0 && av && atom_getlong(av) ? 1 : 0;
    each(x, [x](SvgButtonComponent &c) { c.setToggleMode(x->togglemode != 0); });
    return KIV_ERR_NONE;
}

// Views made later take the value in m_newpatcherview.
kiv_err visible_set(t_svgcolor *x, void *, long ac, atom *av) {
    x->visible = ac > 0 && av && atom_getlong(av) ? 1 : 0;
    each(x, [x](SvgButtonComponent &c) { c.setVisible(x->visible != 0); });
    return KIV_ERR_NONE;
}

kiv_err drawcontentarea_set(t_svgcolor *x, void *, long ac, atom *av) {
    x->drawcontentarea = ac > 0 && av && atom_getlong(av) ? 1 : 0;
    each(x, [x](SvgButtonComponent &c) {
        c.setUseContentArea(x->drawcontentarea != 0);
        c.repaint();
    });
    return KIV_ERR_NONE;
}

kiv_err freesize_set(t_svgcolor *x, void *, long ac, atom *av) {
    x->freesize = ac > 0 && av && atom_getlong(av) ? 1 : 0;
    each(x, [x](SvgButtonComponent &c) {
        // The attribute is the opposite of the component's setting: freesize 1 means that the
        // square is not enforced.
        c.setKeepProportions(!x->freesize);
        c.repaint();
    });
    return KIV_ERR_NONE;
}

// The state of a colour attribute (1 to 4; -1 for another name).
int colour_state(void *attr) {
    // One getter and one setter serve the four colour attributes, so the attribute object is asked
    // for its name to find out which table is meant.
    symbol *name = static_cast<symbol *>(object_method(attr, S("getname")));
    for (int i = 1; i < 5; ++i)
        if (name == S(kColourAttrs[i])) return i;
    return -1;
}

// A state colour reads as the target of its table's first pair, the colour
// its setter replaces (0 0 0 0 for an empty table), so that what the user
// set is saved with the box and set again when it is read back.
kiv_err remapcolour_get(t_svgcolor *x, void *attr, long *ac, atom **av) {
    char alloc = 0;
    if (!ac || !av) return KIV_ERR_GENERIC;
    *ac = 4;
    if (atom_alloc_array(4, ac, av, &alloc) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    const int state = colour_state(attr);
    jrgba c{0, 0, 0, 0};
    // The test for a positive state also keeps the -1 of an unknown name from being used as an
    // index.
    if (state > 0 && x->tables[state].count > 0) c = x->tables[state].to[0];
    const double v[4] = {c.red, c.green, c.blue, c.alpha};
    for (int i = 0; i < 4; ++i) atom_setfloat(*av + i, v[i]);
    return KIV_ERR_NONE;
}

// Replaces the target of the table's first pair (adds one from 0 0 0 0 to an empty table).
kiv_err remapcolour_set(t_svgcolor *x, void *attr, long ac, atom *av) {
    // A value that is not exactly four numbers is ignored without an error.
    if (ac != 4 || !av) return KIV_ERR_NONE;
    const int state = colour_state(attr);
    if (state < 0) return KIV_ERR_NONE;
    const jrgba to{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
    // The colour it reads as already changes nothing: the class default
    // (0 0 0 0) set at creation or read back from a file leaves an empty
    // table empty, as a box that was never given a colour has it.
    if (x->tables[state].count == 0 && same(to, jrgba{0, 0, 0, 0})) return KIV_ERR_NONE;
    // Passing the first pair's own source makes store_pair find entry 0, so with black to red
    // stored, setting 0 0 1 1 gives black to blue and leaves later pairs alone.
    store_pair(x, state, x->tables[state].from[0], to);
    return KIV_ERR_NONE;
}

void *svgcolor_new(symbol *, long argc, atom *argv) {
    // The box is built from a dictionary and cannot be made without one.
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_svgcolor *>(object_alloc(g_class));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 67, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    // The map, the defaults and the empty tables must be in place before attr_dictionary_process,
    // which runs the setters: they walk the map, and the colour setter reads the tables.
    x->views = new std::map<void *, SvgButtonComponent *>;
    x->filename = x->dataname = S("");
    x->dragrole = S("object");
    x->draggable = 1;
    x->visible = 1;
    for (RemapTable &t : x->tables) {
        t.count = 0;
        // The sources are cleared too, since remapcolour_set reads the first one even when the
        // table is empty.
        for (jrgba &c : t.from) c = jrgba{0, 0, 0, 0};
    }
    // Runs after the defaults so that saved values replace them, and before jbox_ready so that the
    // box is announced with its final settings.
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void svgcolor_free(t_svgcolor *x) {
    // The components go first, because each of them holds this box as its owner.
    for (auto &[view, c] : *x->views) delete c;
    delete x->views;
    x->views = nullptr;
    if (x->held) dictobj_release(x->held);
    x->held = nullptr;
    jbox_free(&x->box);
}

void attr(class_record *c, const char *name, const char *what, const char *type, const char *text) {
    class_attr_addattr_parse(c, S(name), what, S(type), 0, text);
}

}  // namespace

void svgcolor_install() {
    // A second call does nothing. g_class is set at the very end, so a call that failed to make
    // the class can be repeated.
    if (g_class) return;
    class_record *c = class_new("svgcolor", as_method(&svgcolor_new), as_method(&svgcolor_free),
                                long(sizeof(t_svgcolor)), nullptr, atomtype_gimme, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    // Comes before the attributes below, since the default for "patching_rect" is set on an
    // attribute that is not added here.
    jbox_initclass(c, 0);
    // For methods called with untyped arguments by other code, which cannot be sent as ordinary
    // messages.
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&m_notify), "notify");
    cant(as_method(&m_nothing), "patcherview_vis");
    cant(as_method(&m_nothing), "patcherview_invis");
    cant(as_method(&m_newpatcherview), "newpatcherview");
    cant(as_method(&m_freepatcherview), "freepatcherview");
    for (const char *name : kStateNames) class_addmethod(c, as_method(&m_remap), name, atomtype_gimme, 0);
    class_addmethod(c, as_method(&m_clear), "clear", atomtype_gimme, 0);
    cant(as_method(&m_getremap), "getremap");
    class_addmethod(c, as_method(&m_int), "int", atomtype_long, 0);
    cant(as_method(&m_getname), "getname");
    class_addmethod(c, as_method(&m_dictionary), "dictionary", atomtype_sym, 0);
    class_addmethod(c, as_method(&m_pulsate), "pulsate", atomtype_long, 0);
    class_addmethod(c, as_method(&m_reload), "reload", 0);

    // An attribute without a setter is written straight to its field. That suits "draggable" and
    // "bordersize", which the component asks for when it needs them; settings that components keep
    // a copy of need a setter to pass them on.
    auto offset_attr = [c](const char *name, const char *type, method set, long offset) {
        class_addattr(c, attr_offset_new(name, S(type), 0, nullptr, set, offset));
    };
    offset_attr("filename", "symbol", as_method(&filename_set), long(offsetof(t_svgcolor, filename)));
    attr(c, "filename", "save", "long", "1");
    attr(c, "filename", "paint", "long", "1");
    offset_attr("dataname", "symbol", nullptr, long(offsetof(t_svgcolor, dataname)));
    attr(c, "dataname", "save", "long", "1");
    offset_attr("dragrole", "symbol", nullptr, long(offsetof(t_svgcolor, dragrole)));
    offset_attr("dataindex", "long", nullptr, long(offsetof(t_svgcolor, dataindex)));
    attr(c, "dataindex", "save", "long", "1");
    offset_attr("togglemode", "char", as_method(&togglemode_set), long(offsetof(t_svgcolor, togglemode)));
    attr(c, "togglemode", "save", "long", "1");
    offset_attr("draggable", "char", nullptr, long(offsetof(t_svgcolor, draggable)));
    attr(c, "draggable", "save", "long", "1");
    attr(c, "draggable", "style", "symbol", "onoff");
    class_attr_addattr_format(c, S("draggable"), "label", S("symbol"), 0, "s", S("Draggable"));
    // Saved at other values than their defaults (written only when changed).
    offset_attr("freesize", "char", as_method(&freesize_set), long(offsetof(t_svgcolor, freesize)));
    attr(c, "freesize", "save", "long", "1");
    attr(c, "freesize", "default", "char", "0");
    offset_attr("visible", "char", as_method(&visible_set), long(offsetof(t_svgcolor, visible)));
    attr(c, "visible", "save", "long", "1");
    attr(c, "visible", "default", "char", "1");
    offset_attr("drawcontentarea", "char", as_method(&drawcontentarea_set),
                long(offsetof(t_svgcolor, drawcontentarea)));
    offset_attr("bordersize", "long", nullptr, long(offsetof(t_svgcolor, bordersize)));
    attr(c, "bordersize", "save", "long", "1");
    attr(c, "bordersize", "default", "long", "0");
    for (int i = 1; i < 5; ++i) {
        // These have no field of their own: both accessors work on the remap tables.
        class_addattr(c, attribute_new(kColourAttrs[i], S("float64"), 0, as_method(&remapcolour_get),
                                       as_method(&remapcolour_set)));
        attr(c, kColourAttrs[i], "paint", "long", "1");
        attr(c, kColourAttrs[i], "save", "long", "1");
        // Must agree with what remapcolour_get gives for an empty table, so that a colour never
        // set equals its default.
        attr(c, kColourAttrs[i], "default", "float64", "0. 0. 0. 0.");
    }
    attr(c, "patching_rect", "default", "float64", "0. 0. 200. 200.");
    class_register(S("box"), c);
    g_class = c;
}

}  // namespace kiv
