// The patcher canvas: construction, layers, teardown, process-wide settings,
// component lookup, stacking, selection, focus, editing box and coordinates.
#include "views/canvas/patchercomponent.h"

#include <algorithm>
#include <cmath>

#include "app/appcommands.h"
#include "app/preferences.h"
#include "graphics/desktop.h"
#include "kernel/services.h"
#include "kiv/symbol.h"
#include "kiv/jdesktop.h"
#include "objects/colorpanel.h"
#include "views/viewinternal.h"
#include "graphics/themes.h"
#include "kiv/attribute.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcher.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "kiv/qelem.h"
#include "kiv/styles.h"
#include "kiv/themes.h"
#include "patcher/boxqueries.h"
#include "patcher/model.h"
#include "patcher/patcherqueries.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/canvashelpers.h"
#include "views/canvas/patcherviewport.h"
#include "views/canvas/patchlinecomponent.h"
#include "views/canvaskeys.h"
#include "views/patcherview.h"

namespace kiv::views {

namespace {

// ---- process-wide settings (the first canvas sets them up) ----

bool g_settings_done = false;
// Packed 0xAARRGGBB theme colours. They stay 0 until a lookup succeeds, and a later failed lookup
// leaves the last good value in place, because theme_argb writes its output on success alone.
uint32_t g_toolbar_active = 0, g_posttext = 0, g_selection_background = 0;
// Read and written through boxSnapMargin and setBoxSnapMargin. The setter turns negative values
// into 0, so readers need not check the sign.
long g_snap_margin = 2;

// Symbols interned once and reached through csym(), which saves a gensym name lookup on paths that
// run often, such as visibility, selection and attribute checks.
struct CanvasSymbols {
    symbol *minimumviewspan, *devicewidth, *deviceheight, *boxmouseenter, *boxmousemove, *boxmouseleave,
        *ismappingenabled, *patchlinecolor, *box, *patchline, *hidden, *useimagebuffer, *colorattrname, *color,
        *editbox, *attr_modified, *presentation, *hint;
};
const CanvasSymbols &csym() {
    // The initialisers are matched to the struct's members by position. As they all have the same
    // type, a swapped or skipped entry still compiles and silently gives a member the wrong name,
    // so add new names at the same place in both lists.
    static const CanvasSymbols s{gensym("minimumviewspan"), gensym("devicewidth"), gensym("deviceheight"),
                                 gensym("boxmouseenter"), gensym("boxmousemove"), gensym("boxmouseleave"),
                                 gensym("ismappingenabled"), gensym("patchlinecolor"), gensym("box"),
                                 gensym("patchline"), gensym("hidden"), gensym("useimagebuffer"),
                                 gensym("colorattrname"), gensym("color"), gensym("editbox"),
                                 gensym("attr_modified"), gensym("presentation"), gensym("hint")};
    return s;
}

// The theme colour packed, when the theme has one of that name.
bool theme_argb(const char *name, uint32_t *out) {
    // The components are on the 0 to 1 scale that packColour expects. A nonzero result from the
    // lookup leaves *out untouched, which lets callers keep their previous colour.
    double on[4] = {0, 0, 0, 0};
    if (jcolor_getcolor(gensym(name), on, nullptr) != 0) return false;
    *out = PatcherComponent::packColour(on[0], on[1], on[2], on[3]);
    return true;
}

// Getter half of the snap margin preference. It uses the caller's atom when *ac is at least 1 and
// *av is set; otherwise it allocates one and hands it over through *av. No pointer is kept here,
// so the caller owns that memory.
kiv_err snapmargin_get(void *, void *, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    if (*ac < 1 || !*av) {
        *av = static_cast<atom *>(sysmem_newptr(sizeof(atom)));
        if (!*av) return KIV_ERR_OUT_OF_MEMORY;
    }
    *ac = 1;
    atom_setlong(&(*av)[0], g_snap_margin);
    return KIV_ERR_NONE;
}

// Setter half of the preference. Only the first atom is read, and the value passes through
// setBoxSnapMargin so that a negative preference is stored as 0.
kiv_err snapmargin_set(void *, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    PatcherComponent::setBoxSnapMargin(long(atom_getlong(&av[0])));
    return KIV_ERR_NONE;
}

void settings_once() {
    // The constructor calls this for each canvas, but the colours are primed and the preference is
    // defined once per process. The flag is raised before the work, so a nested call made during
    // it returns at once instead of defining the preference twice.
    if (g_settings_done) return;
    g_settings_done = true;
    theme_argb("toolbar_background_active", &g_toolbar_active);
    theme_argb("kivwindow_posttext", &g_posttext);
    theme_argb("box_selection_background", &g_selection_background);
    preferences_define("patcher_boxsnapmargin", "long", "Box Snap Margin", nullptr, "Patching", 0,
                       as_method(&snapmargin_get), as_method(&snapmargin_set), 0);
}

// An object that as_box does not accept counts as not being in the background.
bool is_background(void *box) {
    jbox *b = kiv::as_box(box);
    return b && b->background;
}

}  // namespace

// Packs components from 0 to 1 as 0xAARRGGBB. Colour channels are truncated, so 0.5 gives
// int(127.5) = 127, and are then clamped to 0..255. For example (1, 0.5, 0, 1) becomes 0xFFFF7F00.
uint32_t PatcherComponent::packColour(double r, double g, double b, double a) {
    auto channel = [](double v) { return uint32_t(std::clamp(int(v * 255), 0, 255)); };
    // Alpha has its own scale: 255.996 spreads the fractions almost evenly over the 256 steps, so
    // 0.999 gives 255 where a factor of 255 would give 254. The two outer tests keep out-of-range
    // alphas from overflowing into other bits or wrapping.
    uint32_t alpha = a <= 0 ? 0 : a >= 1 ? 255 : uint32_t(a * 255.996);
    return (alpha << 24) | (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

// Builds the tint of the freeze screen. The parameter supplies red, green and blue; its alpha is
// ignored and fixed at 100 of 255, about 39 percent, so the patcher stays visible beneath. Unlike
// packColour this rounds, so 0.5 becomes 128 rather than 127.
uint32_t PatcherComponent::freezeColour() {
    double rgba[4] = {0, 0, 0, 1};
    services().parameters.object_parameter_color_get(gensym("freeze_color"), rgba);
    auto channel = [](double v) { return uint32_t(std::clamp(std::lround(v * 255), 0L, 255L)); };
    return (100u << 24) | (channel(rgba[0]) << 16) | (channel(rgba[1]) << 8) | channel(rgba[2]);
}

// Asks the theme again on each call, so a theme change shows up without any notification. If the
// name is missing, the last colour found is returned. The two accessors that follow work the same
// way.
uint32_t PatcherComponent::themeColourPostText() {
    theme_argb("kivwindow_posttext", &g_posttext);
    return g_posttext;
}

uint32_t PatcherComponent::themeColourToolbarActive() {
    theme_argb("toolbar_background_active", &g_toolbar_active);
    return g_toolbar_active;
}

uint32_t PatcherComponent::selectionHighlightColour() {
    theme_argb("box_selection_background", &g_selection_background);
    return g_selection_background;
}
long PatcherComponent::boxSnapMargin() { return g_snap_margin; }
void PatcherComponent::setBoxSnapMargin(long v) { g_snap_margin = v < 0 ? 0 : v; }

// ---- small helpers ----------------------------------------------------------------------------

void setLayerCached(PatcherLayerComponent *layer, bool cached) {
    if (!layer) return;
    setLayerBuffered(layer, cached);
}

PatcherComponentDisableScreen::PatcherComponentDisableScreen(PatcherComponent *, uint32_t colour)
    : argb(colour) {}

// The colour is used at paint time, so a change has to be followed by a repaint to become visible.
void PatcherComponentDisableScreen::setColour(uint32_t colour) {
    argb = colour;
    repaint();
}

void PatcherComponentDisableScreen::paint(juce::Graphics &g) { g.fillAll(juce::Colour(argb)); }

// The content, not the canvas, is the component that takes keyboard focus:
// PatcherComponent::focusGained and grabKeyboardFocus both pass the focus on to it, and key
// presses then arrive in keyPressed below.
PatcherContentComponent::PatcherContentComponent(PatcherComponent *c) : canvas(c) { setWantsKeyboardFocus(true); }

bool PatcherContentComponent::keyPressed(const juce::KeyPress &key) {
    if (!canvas) return false;
    // Opened before the key is dispatched and held until the method returns, so the whole handling
    // of the key runs inside one event scope for this view.
    UiEventScope scope(1, canvas->getView());
    const bool used = canvas->canvasKeyPressed(key);
    // Arrows do not scroll the patcher unless the preference says so.
    const int k = key.getKeyCode();
    const bool arrow = k == juce::KeyPress::upKey || k == juce::KeyPress::downKey || k == juce::KeyPress::leftKey ||
                       k == juce::KeyPress::rightKey;
    // The application object is found through the symbol it is bound to. It can be null or no
    // longer valid, hence both tests before its attribute is read.
    void *kiv = gensym("kiv")->thing;
    // Returning true stops JUCE from offering the key to the parent viewport, which would scroll
    // on arrows. So an arrow the canvas did not use is still claimed when it has no modifiers and
    // the preference reads 0. An arrow with a modifier, or one pressed when there is no
    // application object, is passed on unless the canvas used it.
    return used || (arrow && !key.getModifiers().isAnyModifierKeyDown() && kiv && object_is_valid(kiv) &&
                    object_attr_getlong(kiv, gensym("arrowkeysscrollpatcher")) == 0);
}

bool PatcherContentComponent::keyStateChanged(bool) { return canvas_key_state_changed(canvas); }

// paint and paintOverChildren: canvaspaint.cpp

// Tinges: overlays.cpp

// The inspector button and the palette target: inspectorbutton.cpp

DragoverFeedbackBadgeComponent::DragoverFeedbackBadgeComponent(BoxComponent *b, void *t)
    : ZoomableComponent(b->getTransform()), box(b), target(t) {}

// Works in canvas units from the current box rectangle, so the badge follows a box that moves. A
// box at x 100 with width 80 puts the badge at x 164. A box narrower than 16 lets it stick out on
// the left: with width 10 the badge starts at x 94.
void DragoverFeedbackBadgeComponent::getCanvasRect(double &x, double &y, double &width, double &height) const {
    double bx = 0, by = 0, bw = 0, bh = 0;
    box->getBoxRect(bx, by, bw, bh);
    // A square in the box's top-right corner.
    x = bx + bw - 16, y = by, width = 16, height = 16;
}

// ---- construction -------------------------------------------------------------------------------

PatcherComponent::PatcherComponent(jpatcher *p, void *v) : patcher(p), view(v) {
    (void)csym();
    // Needs to come before the first colour or margin is used, since the globals above hold only
    // their initial values until then.
    settings_once();
    // The queue element carries a raw pointer to this canvas and runs extentTask later, so the
    // destructor has to free it before the canvas is gone.
    extentQelem = qelem_new(this, as_method(&PatcherComponent::extentTask));

    // These components are held by unique_ptr members. JUCE parents do not own children added with
    // addChildComponent or addAndMakeVisible, so the widget tree built below sets only position,
    // stacking and visibility, not lifetime.
    content = std::make_unique<PatcherContentComponent>(this);
    canvasComponent = std::make_unique<juce::Component>();
    backgroundBoxLayer = std::make_unique<PatcherLayerComponent>();
    boxLayer = std::make_unique<PatcherLayerComponent>();
    patchlineLayer = std::make_unique<PatcherLayerComponent>();
    handleLayer = std::make_unique<PatcherLayerComponent>();
    overlayLayer = std::make_unique<PatcherLayerComponent>();
    badgeLayer = std::make_unique<PatcherLayerComponent>();

    disableScreen = std::make_unique<PatcherComponentDisableScreen>(this, 0xB3F5F5F5u);
    // addChildComponent, unlike addAndMakeVisible, leaves the child invisible, so neither screen
    // covers the patcher until something shows it.
    addChildComponent(disableScreen.get());
    freezeScreen = std::make_unique<PatcherComponentDisableScreen>(this, freezeColour());
    addChildComponent(freezeScreen.get());

    setLayerCached(patchlineLayer.get(), true);
    // First argument false, second true: the component itself lets clicks fall through, while its
    // children still receive them. A click between boxes therefore reaches the content behind
    // instead of stopping at a layer that spans the whole canvas.
    canvasComponent->setInterceptsMouseClicks(false, true);
    boxLayer->setInterceptsMouseClicks(false, true);
    backgroundBoxLayer->setInterceptsMouseClicks(false, true);
    // Here the children are shut out as well, so JUCE never delivers mouse events straight to a
    // cord. This matters while editing, when the cord layer lies over the boxes and would
    // otherwise take their clicks.
    patchlineLayer->setInterceptsMouseClicks(false, false);

    // Created before the viewport on purpose. updateExtent returns early while there is no
    // viewport and uses the transform without a null check after that, so a resize arriving during
    // construction is harmless only in this order.
    transform = std::make_unique<CanvasTransform>();
    transform->canvas = this;
    transform->canvasComponent = canvasComponent.get();

    selectedBoxes.owner = this;
    selectedPatchlines.owner = this;
    // Maps from model object to its component, used by findBoxComponent and
    // findPatchlineComponent. The model pointer itself is the key.
    boxComponents = hashtab_new(1021);
    patchlineComponents = hashtab_new(1021);
    // The tables must not own their values: the components belong to the unique_ptr vectors, and a
    // table that freed its entries would destroy them a second time.
    hashtab_flags(boxComponents, ownflag_notowned | ownflag_silent);
    hashtab_flags(patchlineComponents, ownflag_notowned | ownflag_silent);
    controller = p ? jpatcher_get_controller(p) : nullptr;

    // The order counts. Hover events are handed out from the back of this list, so the listener
    // added last hears them first and the assistance listener hears them last.
    listeners.push_back(std::make_unique<AssistancePatcherComponentListener>());
    listeners.push_back(std::make_unique<SizingPatcherComponentListener>(this));
    listeners.push_back(std::make_unique<SignalProbePatcherComponentListener>(this));
    listeners.push_back(std::make_unique<PatchlinePatcherComponentListener>(this));
    listeners.push_back(std::make_unique<BoxIOComponentListener>());
    listeners.push_back(std::make_unique<EventProbePatcherComponentListener>(this));

    content->addAndMakeVisible(canvasComponent.get());
    // Later children lie in front in JUCE, so this list runs from the rearmost layer to the
    // frontmost. layoutAndUpdate later moves the cord layer according to the lock state, and the
    // others keep this order.
    for (auto *layer : {backgroundBoxLayer.get(), boxLayer.get(), patchlineLayer.get(), handleLayer.get(),
                        overlayLayer.get(), badgeLayer.get()})
        canvasComponent->addAndMakeVisible(layer);

    viewport = std::make_unique<PatcherViewport>(this);
    addAndMakeVisible(viewport.get());
    viewport->setLookAndFeel(&patcherLookAndFeel());
    // The false tells the viewport not to delete the content, which the canvas owns. The
    // destructor detaches it again with the same argument.
    viewport->setViewedComponent(content.get(), false);

    // Puts the canvas origin in the middle of a very large component, so that boxes may have
    // negative coordinates. The content's point (0, 0) is this component's local point (32768,
    // 32768), and something at canvas x -100 at scale 1 sits at local 32668.
    canvasComponent->setBounds(-32768, -32768, 65536, 65536);
    // Each layer gets the same rectangle at offset 0, so a point in any of them has the same
    // coordinates as in canvasComponent. The conversions between screen and canvas rely on this
    // when they go through boxLayer.
    for (int i = 0; i < canvasComponent->getNumChildComponents(); i++)
        canvasComponent->getChildComponent(i)->setBounds(0, 0, 65536, 65536);
    // The grow boxes of all selected boxes are drawn by one component over the whole layer.
    growBoxLayer = std::make_unique<GrowBoxLayer>(this);
    // Added after the loop above because its size is copied from the handle layer, which has no
    // size before that.
    handleLayer->addAndMakeVisible(growBoxLayer.get());
    growBoxLayer->setBounds(handleLayer->getLocalBounds());
    // The content spans the whole canvas component's area right of and below the origin.
    content->setBounds(0, 0, 0, 0);

    refreshImageBuffers();
}

// Runs at construction, when the canvas becomes visible and when its parents change. Boxes whose
// object does not set useimagebuffer are left as they are.
void PatcherComponent::refreshImageBuffers() {
    for (auto &bc : allBoxComponents) {
        void *obj = box_object(bc->getBox());
        if (obj && object_attr_getlong(obj, csym().useimagebuffer) != 0) {
            bc->setCachedComponentImage(nullptr);
            setImageOnReuse(bc.get(), true);
        }
    }
    if (viewport) viewport->setCachedComponentImage(nullptr);
}

PatcherComponent::~PatcherComponent() {
    // The order in this destructor is deliberate: things that refer to boxes go before the boxes,
    // and children go before their layers. The canvas is still whole while the first steps run.
    trackedHandle = nullptr;
    keptHandle.reset();
    // Cords still being drawn go with the canvas.
    for (void *cord : newPatchlines) delete static_cast<juce::Component *>(cord);
    // The entries were void pointers cast back to juce::Component for deletion, so code that fills
    // this list must store exactly a juce::Component pointer, not one to a derived class with
    // another base in front.
    newPatchlines.clear();
    // Ending an edit calls into the box component and notifies the view, so it has to happen while
    // both the box components and the selection still exist.
    if (editingBox) endEditing();
    // Must run while badgeLayer exists. Destroying a JUCE parent only detaches its children, so
    // the badges, which have no other owner, would leak.
    deleteDragoverBadges();
    if (hoverTarget) hoverTarget = nullptr;

    // Grow boxes refer to their box components and so go before allBoxComponents is cleared.
    sizingComponents.clear();
    growBoxLayer.reset();
    // Emptied without telling the view: it is going away with its canvas.
    selectedPatchlines.silent = selectedBoxes.silent = true;
    selectedPatchlines.deselectAll();
    allBoxComponents.clear();
    selectedBoxes.deselectAll();
    doubleClickBox = nullptr;
    allPatchlineComponents.clear();

    inspectorButton.reset();
    handleLayer.reset();
    overlayLayer.reset();
    badgeLayer.reset();
    disableScreen.reset();
    freezeScreen.reset();
    // Detaches the content first, so that the viewport does not go away while still pointing at
    // it. The content itself is released later, with the other members.
    if (viewport) viewport->setViewedComponent(nullptr, false);
    viewport.reset();

    // Freeing the tables leaves the components alone, as the entries are marked not owned. The
    // pointers are then nulled because both find methods test them and return null for a canvas
    // without tables.
    if (boxComponents) object_free(boxComponents);
    if (patchlineComponents) object_free(patchlineComponents);
    boxComponents = patchlineComponents = nullptr;

    mappingFocusBox = nullptr;
    // After this no extentTask can be started with a pointer to this canvas. The null pointer
    // makes a late scheduleExtentUpdate do nothing.
    if (extentQelem) qelem_free(extentQelem);
    extentQelem = nullptr;

    // The palette target was given a raw pointer to the transform. That is still alive here, since
    // members are destroyed after the destructor body has finished.
    tinges.clear();
    paletteTarget.reset();
    listeners.clear();
    scalingFrame.reset();
    groupFrames.clear();
    alignmentGuideH.reset();
    alignmentGuideV.reset();
}

// ---- juce::Component ------------------------------------------------------------------------------

void PatcherComponent::mouseMove(const juce::MouseEvent &) { UiEventScope s(0, view); }
// Mouse events that reach the canvas component itself open and close an event scope for the view
// and do nothing else; no selection or dragging starts from these handlers.
void PatcherComponent::mouseEnter(const juce::MouseEvent &) { UiEventScope s(0, view); }
void PatcherComponent::mouseExit(const juce::MouseEvent &) { UiEventScope s(0, view); }
void PatcherComponent::mouseDown(const juce::MouseEvent &) { UiEventScope s(0, view); }
void PatcherComponent::mouseDrag(const juce::MouseEvent &) { UiEventScope s(0, view); }
void PatcherComponent::mouseUp(const juce::MouseEvent &) { UiEventScope s(0, view); }
void PatcherComponent::mouseDoubleClick(const juce::MouseEvent &) { UiEventScope s(0, view); }
// mouseMagnify: canvaszoom.cpp

void PatcherComponent::visibilityChanged() {
    if (isVisible()) refreshImageBuffers();
}

void PatcherComponent::parentHierarchyChanged() { refreshImageBuffers(); }

bool PatcherComponent::hitTest(int x, int y) { return juce::Component::hitTest(x, y); }

void PatcherComponent::lookAndFeelChanged() {
    // The validity test guards against a view object that was freed while its canvas still
    // receives JUCE callbacks.
    if (view && object_is_valid(view)) object_method(view, gensym("updatelookandfeel"));
}

void PatcherComponent::paint(juce::Graphics &) {}
void PatcherComponent::paintOverChildren(juce::Graphics &) {}

void PatcherComponent::resized() {
    auto area = getLocalBounds();
    if (viewport) viewport->setBounds(area);
    if (disableScreen) disableScreen->setBounds(area);
    if (freezeScreen) freezeScreen->setBounds(area);
    // Comes after the viewport has its new bounds, because the content size is worked out from the
    // viewport's visible area.
    updateExtent();
    // Whoever lays its boxes out to the view's rectangle (a sidebar's list, a
    // project's window layout) hears of the new size, however it came about:
    // a window resized, a drawer's divider dragged.
    if (view && object_is_valid(view)) object_method(view, gensym("resizenotify"));
}

void PatcherComponent::focusGained(FocusChangeType) {
    // Focus that lands on the canvas is handed on to the content, where the key handlers are.
    if (content) content->grabKeyboardFocus();
}

void PatcherComponent::focusLost(FocusChangeType) {}

juce::String PatcherComponent::getTooltip() {
    if (auto *tip = findHintBoxUnderMouse()) return tip->getTooltip();
    return {};
}

// Without a view the canvas counts as unlocked, and likewise as not in presentation mode.
bool PatcherComponent::isLocked() const { return view && patcherview_get_locked(view) != 0; }
bool PatcherComponent::isPresentation() const { return view && patcherview_get_presentation(view) != 0; }

// ---- lookup ---------------------------------------------------------------------------------------

BoxComponent *PatcherComponent::findBoxComponent(void *box) const {
    // Starts as null, so a lookup that stores nothing returns null. Callers throughout treat null
    // as "this canvas has no component for the box".
    void *value = nullptr;
    if (!box || !boxComponents) return nullptr;
    hashtab_lookup(boxComponents, static_cast<symbol *>(box), &value);
    return static_cast<BoxComponent *>(value);
}

PatchlineComponent *PatcherComponent::findPatchlineComponent(void *cord) const {
    void *value = nullptr;
    if (!cord || !patchlineComponents) return nullptr;
    hashtab_lookup(patchlineComponents, static_cast<symbol *>(cord), &value);
    return static_cast<PatchlineComponent *>(value);
}

// Creates the component for a box, or returns the one it already has, so repeated calls are
// harmless. An object that as_box rejects gives null. The returned pointer is borrowed: it is
// valid until removeBoxComponent or the end of the canvas.
BoxComponent *PatcherComponent::addBoxComponent(void *box) {
    jbox *b = kiv::as_box(box);
    if (!b) return nullptr;
    if (BoxComponent *existing = findBoxComponent(b)) return existing;
    std::unique_ptr<BoxComponent> bc = ViewHolderBoxComponent::showsView(b)
                                           ? std::make_unique<ViewHolderBoxComponent>(this, b)
                                           : std::make_unique<BoxComponent>(this, b);
    BoxComponent *raw = bc.get();
    allBoxComponents.push_back(std::move(bc));
    // Has to precede restackBox, which finds the component through this table and would do nothing
    // for an unregistered box, leaving it without a parent layer.
    hashtab_storeflags(boxComponents, static_cast<symbol *>(box), raw, ownflag_notowned);
    restackBox(box);
    raw->applyBounds();
    void *obj = box_object(b);
    // The message is sent only when the object has a method for it. It comes after the component
    // is registered, stacked and placed, so an object that looks itself up in this view finds it
    // ready.
    if (obj && view && zgetfn(obj, gensym("newpatcherview"))) object_method(obj, gensym("newpatcherview"), view);
    // A box that shows a view builds its contained view for this one.
    if (view && zgetfn(b, gensym("displaycontainingview")) && object_method(b, gensym("displaycontainingview")))
        object_method(b, gensym("internalnewpatcherview"), view);
    return raw;
}

void PatcherComponent::removeBoxComponent(void *box) {
    BoxComponent *bc = findBoxComponent(box);
    if (!bc) return;
    // Undoes addBoxComponent. Before the component is destroyed, each raw pointer to it has to be
    // dropped: hover, editing, double click, grow boxes, selection and the lookup table. A new
    // member that remembers a box component needs a line here too.
    if (hoverTarget == bc) {
        // A box under the mouse gets one exit before it goes.
        sendSyntheticExit(bc);
        for (auto it = listeners.rbegin(); it != listeners.rend(); ++it) (*it)->componentRemoved(this);
    }
    if (editingBox == bc) editingBox = nullptr;
    if (doubleClickBox == bc) doubleClickBox = nullptr;
    // Needs the component alive, as it reads and resets the grow box count kept in it.
    removeSizingComponents(bc);
    selectedBoxes.deselect(bc);
    // The box may already be freed when its component is removed, so it is tested before being
    // sent anything. The table entry below can be dropped either way, since its key is just the
    // address.
    if (view && object_is_valid(box) && zgetfn(box, gensym("freepatcherview")))
        object_method(box, gensym("freepatcherview"), view);
    hashtab_chuckkey(boxComponents, static_cast<symbol *>(box));
    auto it = std::find_if(allBoxComponents.begin(), allBoxComponents.end(),
                           [bc](const std::unique_ptr<BoxComponent> &p) { return p.get() == bc; });
    // Erasing the unique_ptr deletes the component, so bc must not be used from here on.
    if (it != allBoxComponents.end()) allBoxComponents.erase(it);
    scheduleDeferredUpdate();
}

PatchlineComponent *PatcherComponent::addPatchlineComponent(void *cord) {
    // Like addBoxComponent, this returns an existing component unchanged and gives null for a cord
    // that is null or no longer valid.
    if (!cord || !object_is_valid(cord)) return nullptr;
    if (PatchlineComponent *existing = findPatchlineComponent(cord)) return existing;
    auto pc = std::make_unique<PatchlineComponent>(this, static_cast<jpatchline *>(cord));
    PatchlineComponent *raw = pc.get();
    allPatchlineComponents.push_back(std::move(pc));
    hashtab_storeflags(patchlineComponents, static_cast<symbol *>(cord), raw, ownflag_notowned);
    // Added invisible, so the cord is not shown before refresh has run. A cord marked hidden is
    // hidden only in a locked view; while editing it stays visible so that it can be worked on.
    patchlineLayer->addChildComponent(raw);
    raw->refresh();
    raw->setVisible(!(isLocked() && jpatchline_get_hidden(cord)));
    // A cord that comes with a watchpoint (read from its file) shows its badge at once.
    raw->updateBadge();
    patchlineEndsChanged(cord);
    scheduleDeferredUpdate();
    return raw;
}

void PatcherComponent::removePatchlineComponent(void *cord) {
    PatchlineComponent *pc = findPatchlineComponent(cord);
    if (!pc) return;
    if (hoverTarget == pc) {
        // Done while the cord component still exists: setHoverTarget runs the leave callbacks with
        // the old target still set, and only then clears it.
        setHoverTarget(0, nullptr, 0);
        for (auto it = listeners.rbegin(); it != listeners.rend(); ++it) (*it)->componentRemoved(this);
    }
    // Called before the cord leaves the table, so that it can still be found while its ends are
    // updated.
    patchlineEndsChanged(cord);
    if (pressedPatchline == pc) pressedPatchline = nullptr;
    if (segmentDragCord == pc) segmentDragCord = nullptr;
    selectedPatchlines.deselect(pc);
    hashtab_chuckkey(patchlineComponents, static_cast<symbol *>(cord));
    auto it = std::find_if(allPatchlineComponents.begin(), allPatchlineComponents.end(),
                           [pc](const std::unique_ptr<PatchlineComponent> &p) { return p.get() == pc; });
    if (it != allPatchlineComponents.end()) allPatchlineComponents.erase(it);
    scheduleDeferredUpdate();
}

// ---- stacking -------------------------------------------------------------------------------------

void PatcherComponent::restackBox(void *box) {
    // Puts a box into the layer its background flag asks for and at the depth given by the model's
    // box list, where a later box lies in front. Call it again when the flag or the order changes.
    jbox *b = kiv::as_box(box);
    if (!b) return;
    BoxComponent *component = findBoxComponent(b);
    bool hidden = view && jbox_hiddeninview(b, view) != 0;
    bool background = b->background != 0;

    // The box that must lie above it: the next one in the box list of the same layer.
    void *next = jbox_get_nextobject(b);
    // A background box looks just at its direct successor, and a foreground one there means that
    // nothing in its layer has to lie above it. A foreground box skips background boxes instead.
    // With the list A, B(background), C, restacking A passes over B and places A behind C.
    if (background) {
        if (next && !is_background(next)) next = nullptr;
    } else {
        while (next && is_background(next)) next = jbox_get_nextobject(next);
    }
    BoxComponent *above = next ? findBoxComponent(next) : nullptr;
    if (!component) return;

    PatcherLayerComponent *layer = background ? backgroundBoxLayer.get() : boxLayer.get();
    // Adding the component to another layer also removes it from the old one in JUCE. If the new
    // layer is not visible the box is deselected, so that the selection does not hold something
    // the user cannot see.
    if (component->getParentComponent() != layer) {
        layer->addChildComponent(component);
        if (!layer->isVisible()) selectedBoxes.deselect(component);
    }
    // The neighbour may have no component yet, or may still sit in the other layer. In both cases
    // the box goes to the front of its layer, and the neighbour takes its place above when it is
    // restacked itself.
    if (above && above->getParentComponent() == layer)
        component->toBehind(above);
    else
        component->toFront(false);
    // This only ever shows a box. Hiding is left to boxHiddenChanged, boxPresentationChanged and
    // layoutAndUpdate.
    if (!hidden) component->setVisible(true);
}

// ---- selection ------------------------------------------------------------------------------------

namespace {
// Turns one atom into a model object: a symbol is looked up as a box id, an object atom is
// resolved as a reference. Any other type, a number for instance, gives null and is skipped by the
// caller.
void *atom_target(jpatcher *p, const atom &a) {
    if (a.tag == atomtype_sym) return jpatcher_getboxbyid(p, atom_getsym(&a));
    if (a.tag == atomtype_obj) return jpatcher_resolveobjectref(p, atom_getobj(&a));
    return nullptr;
}
}  // namespace

void PatcherComponent::setSelectedBoxes(long ac, atom *av) {
    bool presentation = isPresentation();
    std::vector<SelectableComponent *> list;
    // Atoms that do not lead to a box with a component here are dropped silently, as are boxes
    // outside the presentation while that mode is on. A null av gives an empty list.
    for (long i = 0; av && i < ac; i++) {
        void *box = atom_target(patcher, av[i]);
        jbox *b = kiv::as_box(box);
        if (!b) continue;
        BoxComponent *bc = findBoxComponent(b);
        if (bc && (!presentation || b->presentation)) list.push_back(bc);
    }
    selectedBoxes.setSelection(list);
}

void PatcherComponent::setSelectedPatchlines(long ac, atom *av) {
    // Cords are not shown in presentation mode, so the request is ignored and the current cord
    // selection is left as it was.
    if (isPresentation()) return;
    std::vector<SelectableComponent *> list;
    for (long i = 0; av && i < ac; i++) {
        void *cord = nullptr;
        if (av[i].tag == atomtype_obj) cord = jpatcher_resolveobjectref(patcher, atom_getobj(&av[i]));
        if (!cord) continue;
        if (PatchlineComponent *pc = findPatchlineComponent(cord)) list.push_back(pc);
    }
    selectedPatchlines.setSelection(list);
}

long PatcherComponent::getSelectedBoxes(long *ac, atom **av) {
    // Returns -1 without touching anything when an output pointer is null. While mapping is
    // enabled it also returns -1, but sets the outputs to empty first, so a caller that ignores
    // the result sees no boxes.
    if (!ac || !av) return -1;
    if (view && object_attr_getlong(view, csym().ismappingenabled)) {
        *ac = 0;
        *av = nullptr;
        return -1;
    }
    return selectedBoxes.getAsAtoms(ac, av);
}

long PatcherComponent::selectedLines(long *ac, atom **av) {
    if (!ac || !av) return -1;
    if (view && object_attr_getlong(view, csym().ismappingenabled)) {
        *ac = 0;
        *av = nullptr;
        return -1;
    }
    return selectedPatchlines.getAsAtoms(ac, av);
}

size_t PatcherComponent::numSizingComponents() const { return sizingComponents.size(); }

void PatcherComponent::addSizingComponent(BoxComponent *box, int position, int kind) {
    if (!box) return;
    // The list and the count in the box must change together: removeSizingComponents uses the
    // count to know when it has found the last entry.
    sizingComponents.emplace_back(box, position, kind);
    box->growBoxCount++;
}

void PatcherComponent::removeSizingComponents(BoxComponent *box) {
    if (!box) return;
    int left = box->growBoxCount;
    // A box without grow boxes costs nothing: no search, and no growBoxesChanged call.
    if (left <= 0) return;
    // The latest grow boxes are at the back, and a deselected box is most
    // often one of the latest selected.
    for (size_t i = sizingComponents.size(); i-- > 0 && left > 0;)
        if (sizingComponents[i].getBoxComponent() == box) {
            // Walking backwards keeps the remaining indices valid after an erase, and stopping at
            // zero avoids a full scan. With 40 entries and the box's 8 at the back, 8 are looked
            // at instead of 40.
            sizingComponents.erase(sizingComponents.begin() + long(i));
            left--;
        }
    box->growBoxCount = 0;
    growBoxesChanged(box);
}

void PatcherComponent::selectionSetChanged(symbol *kind) {
    // Movement collected for the old selection must not carry over to the new one.
    std::fill(std::begin(moveAccumulator), std::end(moveAccumulator), 0.0);
    // A selection that changes in the middle of a drag marks the pending connection as cancelled.
    if (inDrag) connectionCancelled = true;
    if (scalingFrame) {
        // The frame goes; the selected boxes get their grow boxes back.
        scalingFrame.reset();
        // updateGrowBoxes runs after the frame is reset, so it sees a canvas without a scaling
        // frame.
        for (SelectableComponent *item : selectedBoxes.items())
            if (auto *bc = dynamic_cast<BoxComponent *>(item)) updateGrowBoxes(bc);
    }
    for (auto &frame : groupFrames) frame->repaint();
    if (kind == csym().patchline)
        for (SelectableComponent *item : selectedPatchlines.items())
            if (auto *pc = dynamic_cast<PatchlineComponent *>(item)) pc->updateBadge();
    // The Colors window shows the selection's colour while no client holds it.
    colorpanel_followselection(view);
    // The commands that act on the selection (the toolbar's Cut, Copy, Clear
    // and Duplicate) follow it at the next refresh, as the menus do when opened.
    if (view && object_is_valid(view)) schedule_command_refresh(static_cast<t_patcherview *>(view));
}

// Returns 0, leaving the output alone, when out is null, while mapping is enabled or when nothing
// is selected. When both kinds are selected the first cord wins over the first box.
long PatcherComponent::getSelectionColour(jrgba *out) {
    if (!out) return 0;
    if (view && object_attr_getlong(view, csym().ismappingenabled)) return 0;
    void *object = nullptr;
    if (selectedPatchlines.getNumSelected() > 0)
        object = selectedPatchlines.getSelectedItem(0)->getModelObject();
    else if (selectedBoxes.getNumSelected() > 0)
        object = box_object(static_cast<jbox *>(selectedBoxes.getSelectedItem(0)->getModelObject()));
    if (!object) return 0;
    symbol *name = csym().color;
    // The object may name another attribute as its main colour through colorattrname. The
    // attribute's existence is tested before it is read, and an empty name keeps the default,
    // color.
    if (object_attr_get(object, csym().colorattrname)) {
        symbol *s = object_attr_getsym(object, csym().colorattrname);
        if (s && s->name[0]) name = s;
    }
    if (object_attr_getcolor(object, name, out) == KIV_ERR_NONE) return 1;
    // Second attempt, for objects whose colour is held under the name their style map gives it. It
    // is skipped when that name is the one just tried.
    symbol *mapped = object_attr_attrname_forstylemap(object, csym().color);
    if (mapped && mapped != name && object_attr_getcolor(object, mapped, out) == KIV_ERR_NONE) return 1;
    // A cord keeps its colour under `patchlinecolor`.
    object_attr_getcolor(object, csym().patchlinecolor, out);
    return 1;
}

void PatcherComponent::clearSelection() {
    selectedBoxes.deselectAll();
    selectedPatchlines.deselectAll();
    // The remembered double-click box goes too, so that a later click is not paired with one made
    // before the selection was cleared.
    doubleClickBox = nullptr;
}

// ---- focus, editing, handles, hints --------------------------------------------------------------

void PatcherComponent::grabKeyboardFocus() {
    // Without a content the canvas takes the focus itself. Otherwise the content is the target,
    // since that is where the key handlers live.
    if (!content) {
        if (isShowing()) juce::Component::grabKeyboardFocus();
        return;
    }
    // Visible up to a window on the desktop: the focus grab itself still skips a
    // minimised window, and asking the window server here as well costs a round trip.
    for (juce::Component *c = content.get(); c; c = c->getParentComponent()) {
        // One invisible ancestor is enough to give up, as is a chain that ends in something that
        // is not a window on the desktop.
        if (!c->isVisible()) return;
        if (!c->getParentComponent() && !c->isOnDesktop()) return;
    }
    // Already focused (and taking the focus): a grab would change nothing but
    // still ask the window server whether the window is minimised.
    if (content->hasKeyboardFocus(false) && content->getWantsKeyboardFocus() && content->isEnabled()) return;
    content->grabKeyboardFocus();
}

PatcherComponent *PatcherComponent::outermostCanvas() {
    // Canvases can be nested through boxes that show a view. The walk goes on to the root and
    // keeps the last canvas met: for A containing B containing C, a call on C returns A, and a
    // canvas with no canvas above it returns itself.
    PatcherComponent *top = this;
    for (juce::Component *c = getParentComponent(); c; c = c->getParentComponent())
        if (auto *pc = dynamic_cast<PatcherComponent *>(c)) top = pc;
    return top;
}

void PatcherComponent::setEditingBox(BoxComponent *box) {
    // The outermost canvas remembers which canvas in the nest was last active, so that one box at
    // most is being edited in the whole nest. The other canvas is told to stop first. Its own call
    // finds itself recorded as active, so the recursion ends after one step.
    PatcherComponent *top = outermostCanvas();
    if (auto *other = dynamic_cast<PatcherComponent *>(top->activeCanvasRef.get()); other && other != this)
        other->setEditingBox(nullptr);
    // The previous box is redrawn, as it may look different while it is edited.
    if (editingBox && editingBox != box) {
        editingBox->invalidateAllLayers();
        editingBox->repaint();
    }
    editingBox = box;
    top->activeCanvasRef = this;
    // Reports the editbox attribute as modified after the new value is stored, so a listener that
    // reads it back gets the new box.
    if (view && object_is_valid(view))
        if (void *attr = object_attr_get(view, csym().editbox)) object_notify(view, csym().attr_modified, attr);
}

BoxComponent *PatcherComponent::endEditing() {
    // Kept in a local because endTextEditing may clear editingBox itself. The comparison
    // afterwards then avoids a second setEditingBox call and a second notification. The box is
    // returned so that the caller knows what was being edited.
    BoxComponent *box = editingBox;
    if (!box) return nullptr;
    box->endTextEditing();
    if (editingBox == box) setEditingBox(nullptr);
    return box;
}

BoxComponent *PatcherComponent::focusedBoxComponent() {
    for (auto &bc : allBoxComponents)
        if (bc->hasKeyboardFocus(true)) return bc.get();
    return nullptr;
}

void PatcherComponent::setHandlesVisible(bool visible) {
    for (int i = 0; i < handleLayer->getNumChildComponents(); i++) {
        juce::Component *c = handleLayer->getChildComponent(i);
        // A handle that is being pressed is left alone, so that it does not vanish under a drag in
        // progress.
        if (c->isMouseButtonDown()) continue;
        c->setVisible(visible);
    }
}

juce::TooltipClient *PatcherComponent::findHintBoxUnderMouse() {
    // Hints are offered in a locked view only.
    if (!isLocked()) return nullptr;
    auto pos = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition();
    for (PatcherLayerComponent *layer : {boxLayer.get(), backgroundBoxLayer.get()}) {
        // Searches from the front: the foreground layer before the background, and within a layer
        // from the last child, which JUCE draws on top. Where boxes overlap, the topmost one with
        // a hint wins, because boxes with a missing or empty hint are passed over.
        for (int i = layer->getNumChildComponents(); --i >= 0;) {
            auto *bc = dynamic_cast<BoxComponent *>(layer->getChildComponent(i));
            if (!bc || !bc->isShowing()) continue;
            jbox *b = bc->getBox();
            if (!b || !kiv::box_hint(b) || !kiv::box_hint(b)[0]) continue;
            if (bc->getLocalBounds().toFloat().contains(bc->getLocalPoint(nullptr, pos))) return bc;
        }
    }
    return nullptr;
}

// ---- coordinates ------------------------------------------------------------------------------------

juce::Point<double> PatcherComponent::screenToCanvas(juce::Point<int> screen) const {
    // Any full-size layer would serve, since they share canvasComponent's coordinates. The
    // transform then turns that local point into canvas units.
    juce::Point<int> local = boxLayer->getLocalPoint(nullptr, screen);
    return transform->canvasComponentToCanvas(local);
}

juce::Point<int> PatcherComponent::canvasToScreen(double x, double y) const {
    juce::Point<int> local = transform->canvasToCanvasComponent(x, y);
    return boxLayer->localPointToGlobal(local);
}

juce::Point<double> PatcherComponent::layerPointToCanvas(juce::Point<int> p) const {
    return transform->canvasComponentToCanvas(p);
}

// ---- view state ---------------------------------------------------------------------------------------

void PatcherComponent::layoutAndUpdate(bool) {
    // Brings each layer, box and cord in line with the view's mode. Run it after the lock or
    // presentation state has changed. Visibility is set before refreshSelection, so grow boxes are
    // worked out for the mode now in force.
    bool locked = isLocked(), presentation = isPresentation();
    // The cord layer lies over the boxes while editing, between the two box layers while locked.
    if (locked)
        patchlineLayer->toBehind(boxLayer.get());
    else
        patchlineLayer->toBehind(overlayLayer.get());
    patchlineLayer->setVisible(!presentation);
    badgeLayer->setVisible(!presentation);
    for (auto &bc : allBoxComponents) {
        jbox *b = bc->getBox();
        // A box shows when it is not hidden in this view and, in presentation mode, also belongs
        // to the presentation.
        bool show = !(view && jbox_hiddeninview(b, view)) && (!presentation || b->presentation);
        bc->setVisible(show);
        bc->applyBounds();
        bc->setLocked(locked);
    }
    for (auto &pc : allPatchlineComponents) pc->setVisible(!(locked && jpatchline_get_hidden(pc->getPatchline())));
    applyBackgroundLock();
    refreshSelection();
    updateGroupFrames();
}

void PatcherComponent::refreshSelection() {
    // A locked view shows no selection; a presentation selects only its own boxes.
    if (isLocked()) {
        clearSelection();
    } else if (isPresentation()) {
        selectedPatchlines.deselectAll();
        for (SelectableComponent *item : selectedBoxes.items()) {
            auto *bc = dynamic_cast<BoxComponent *>(item);
            if (!bc || !jbox_get_presentation(bc->getBox())) selectedBoxes.deselect(item);
        }
    }
    // Grow boxes follow the mode (presentation places them by the growing flags).
    const auto kept = selectedBoxes.items();
    // Walks a copy of the selection, so updateGrowBoxes may touch the selection without disturbing
    // the loop.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
        if (auto *bc = dynamic_cast<BoxComponent *>(*it)) updateGrowBoxes(bc);
}

void PatcherComponent::setActive(bool active) {
    activeFlag = active;
    repaint();
}

void PatcherComponent::setDragActive(bool on) {
    if (dragActive == on) return;
    dragActive = on;
    if (content) content->repaint();
}

void PatcherComponent::applyBackgroundLock() {
    // The background lock applies only while editing: in a locked view background boxes take
    // clicks whatever the flag says. The layer itself never takes them, so a click on a background
    // box that does not respond falls through to the content.
    bool clicks = isLocked() || !(patcher && patcher->bglocked);
    backgroundBoxLayer->setInterceptsMouseClicks(false, clicks);
}

void PatcherComponent::applyBackgroundColours() {
    if (content) content->repaint();
    if (viewport) viewport->repaint();
}

void PatcherComponent::scheduleExtentUpdate() {
    // Defers the work to extentTask through the queue element, so callers in the middle of a
    // change do not resize the content at once.
    if (extentQelem) qelem_set(extentQelem);
}

void PatcherComponent::extentTask(PatcherComponent *self) {
    self->updateExtent();
    if (!self->groupFrames.empty()) self->updateGroupFrames();
}

void PatcherComponent::updateExtent() {
    // Counts each call, including those that return early.
    extentUpdates++;
    if (!content || !viewport) return;
    // The content reaches from the canvas origin to the far edge of every box,
    // and at least fills the viewport.
    int right = 0, bottom = 0;
    for (auto &bc : allBoxComponents) {
        // Hidden boxes do not stretch the scrollable area.
        if (!bc->isVisible()) continue;
        auto bounds = bc->getBounds();
        if (bc->getParentComponent() && bc->getParentComponent() != canvasComponent.get())
            bounds = canvasComponent->getLocalArea(bc->getParentComponent(), bounds);
        // Measured from the canvas origin, not from the component's corner. With originX at 32768,
        // a right edge at 33368 gives 600. Boxes lying wholly left of or above the origin give
        // negative values and lose against the initial 0.
        right = std::max(right, bounds.getRight() - transform->originX);
        bottom = std::max(bottom, bounds.getBottom() - transform->originY);
    }
    // The visible size is less the scroll bars the old content needed; once
    // the content has its new size they may be gone, and a content sized to
    // the smaller area would leave their strips empty: the size is worked out
    // again (twice at most: bars that go stay gone for a content that fits).
    for (int pass = 0; pass < 2; ++pass) {
        // Take a viewport 800 wide whose old content needed a 12 wide scroll bar: the first pass
        // may give 788, the bar then goes, and the second pass gives 800.
        int w = std::max(right, viewport->getMaximumVisibleWidth());
        int h = std::max(bottom, viewport->getMaximumVisibleHeight());
        // Zoomed in, the canvas's own size counts in canvas units, so that what
        // was visible before the zoom can still be reached.
        if (transform->scale > 1) {
            // At scale 2 a canvas 800 wide asks for at least 1600.
            w = std::max(w, canvas_round(getWidth() * transform->scale));
            h = std::max(h, canvas_round(getHeight() * transform->scale));
        }
        // Stops once the size has settled, which also avoids a needless resize.
        if (content->getWidth() == w && content->getHeight() == h) break;
        content->setSize(w, h);
    }
    // While frozen the content still gets its new size, but the scroll position is not pulled back
    // into range.
    if (extentFrozen) return;
    viewport->clampPosition();
}

// ---- tinges and the palette target ------------------------------------------------------------------

void PatcherComponent::showPaletteTarget(double a, double b) {
    // Assigning a new target destroys the previous one, so at most one exists. It is made from the
    // transform and placed by applyBounds after it has a parent.
    paletteTarget = std::make_unique<PaletteTargetComponent>(transform.get(), a, b);
    overlayLayer->addAndMakeVisible(paletteTarget.get());
    paletteTarget->applyBounds();
}

void PatcherComponent::hidePaletteTarget() { paletteTarget.reset(); }

// ---- box and cord updates ------------------------------------------------------------------------------

void PatcherComponent::boxHiddenChanged(void *box) {
    scheduleDeferredUpdate();
    if (BoxComponent *bc = findBoxComponent(box)) {
        bool hidden = view && jbox_hiddeninview(static_cast<jbox *>(box), view);
        bc->setVisible(!hidden);
        // A box that is hidden also leaves the selection, so that commands do not act on something
        // out of sight.
        if (hidden) selectedBoxes.deselect(bc);
    }
}
void PatcherComponent::boxCanHiliteChanged(void *box) {
    // The result of as_box is used unchecked because a component is registered only for an object
    // that as_box accepted.
    if (BoxComponent *bc = findBoxComponent(box)) bc->setWantsKeyboardFocus(kiv::as_box(box)->canhilite != 0);
}
void PatcherComponent::boxIgnoreClickChanged(void *box) {
    // Turns clicks on the box itself on or off. Components inside it keep receiving theirs.
    if (BoxComponent *bc = findBoxComponent(box)) bc->setInterceptsMouseClicks(!kiv::as_box(box)->ignoreclick, true);
}
void PatcherComponent::redrawBox(void *box) {
    if (BoxComponent *bc = findBoxComponent(box)) {
        // The cached layers have to be dropped before the repaint, or the old drawing would be
        // shown again.
        bc->invalidateAllLayers();
        bc->repaint();
    }
}
void PatcherComponent::redrawBoxContents(void *box) {
    // The inside of the box: inset by the margin and the border.
    if (BoxComponent *bc = findBoxComponent(box)) {
        // Zero-initialised, so the inset is 0 if the box leaves frame_width unset.
        jboxdrawparams dp{};
        jbox_getdrawparams(bc->getBox(), &dp);
        bc->repaintInset(dp.frame_width);
    }
}
void PatcherComponent::boxColorChanged(void *box) { redrawBox(box); }
void PatcherComponent::boxGrabFocus(void *box) {
    BoxComponent *bc = findBoxComponent(box);
    if (!bc || !bc->isShowing()) return;
    // The component the box displays takes the focus when there is one; focus
    // already in the target (a text editor, say) stays where it is.
    juce::Component *target = bc->getContainedComponent() ? bc->getContainedComponent() : bc;
    juce::Component *focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused && (focused == target || target->isParentOf(focused))) return;
    target->grabKeyboardFocus();
}
void PatcherComponent::boxOutlineChanged(void *box) { redrawBox(box); }
void PatcherComponent::boxInletsOutletsChanged(void *box) { redrawBox(box); }
void PatcherComponent::boxAnnotationChanged(void *) {}
void PatcherComponent::boxPresentationChanged(void *box) {
    if (BoxComponent *bc = findBoxComponent(box); bc && isPresentation()) {
        // The flag matters only in presentation mode; elsewhere the change has no visible effect
        // and the box stays selected.
        bool show = kiv::as_box(box)->presentation != 0;
        bc->setVisible(show);
        if (!show) selectedBoxes.deselect(bc);
    }
}
void PatcherComponent::boxOpaqueChanged(void *box) { redrawBox(box); }
void PatcherComponent::boxImageBufferChanged(void *box) {
    if (BoxComponent *bc = findBoxComponent(box)) {
        void *obj = box_object(bc->getBox());
        setImageOnReuse(bc, obj && object_attr_getlong(obj, csym().useimagebuffer) != 0);
    }
}

void PatcherComponent::patchlineChanged(void *cord) {
    // The index is invalidated even when this canvas has no component for the cord, and before the
    // refresh, so nothing done there relies on the old shape.
    invalidateCordIndex();
    if (PatchlineComponent *pc = findPatchlineComponent(cord)) pc->refresh();
    scheduleExtentUpdate();
}
void PatcherComponent::repaintPatchline(void *cord) {
    if (PatchlineComponent *pc = findPatchlineComponent(cord)) pc->repaint();
}
void PatcherComponent::patchlineHiddenChanged(void *cord) {
    scheduleDeferredUpdate();
    if (PatchlineComponent *pc = findPatchlineComponent(cord)) {
        pc->setVisible(!(isLocked() && jpatchline_get_hidden(cord)));
        // Follows the rule for boxes: a cord that has just become invisible is taken out of the
        // selection.
        if (!pc->isVisible()) selectedPatchlines.deselect(pc);
    }
}
void PatcherComponent::showWatchpointMessage(void *cord) {
    if (PatchlineComponent *pc = findPatchlineComponent(cord)) pc->showWatchpointMessage();
}

void PatcherComponent::deleteDragoverBadges() {
    if (!badgeLayer) return;
    // Counts down because deleting a JUCE component removes it from its parent, which shifts the
    // children behind it. The cast picks out the drag badges and leaves other children of the
    // layer alone. The layer is their only holder here, so nothing else may own them.
    for (int i = badgeLayer->getNumChildComponents(); --i >= 0;)
        if (auto *badge = dynamic_cast<DragoverFeedbackBadgeComponent *>(badgeLayer->getChildComponent(i)))
            delete badge;
}

void PatcherComponent::scrollSelectionIntoView(bool animate) {
    if (!viewport || (view && object_attr_getlong(view, csym().ismappingenabled))) return;
    if (selectedBoxes.getNumSelected() == 0) return;
    juce::Rectangle<int> r;
    for (SelectableComponent *item : selectedBoxes.items()) {
        // Boxes can sit in different layers, so each rectangle is converted to content coordinates
        // before they are joined.
        auto b = content->getLocalArea(item->getParentComponent(), item->getBounds());
        r = r.isEmpty() ? b : r.getUnion(b);
    }
    // Leaves a margin of 20 around the selection. The view then moves by the least amount needed:
    // showing 0 to 800 with a selection from 900 to 1000, the area grows to 880 to 1020 and x
    // becomes 1020 - 800 = 220.
    r = r.expanded(20);
    auto view_area = viewport->getViewArea();
    int x = view_area.getX(), y = view_area.getY();
    if (r.getX() < x) x = r.getX();
    else if (r.getRight() > view_area.getRight()) x = r.getRight() - view_area.getWidth();
    if (r.getY() < y) y = r.getY();
    else if (r.getBottom() > view_area.getBottom()) y = r.getBottom() - view_area.getHeight();
    // The position is kept at 0 or above, since the margin can reach past the origin when a box
    // lies close to it.
    viewport->scrollTo(std::max(0, x), std::max(0, y), animate ? 200 : 0);
}

void PatcherComponent::insertBoxText(void *box, const char *text) {
    if (BoxComponent *bc = findBoxComponent(box)) bc->beginTextEditing(text);
}

// ---- the look-and-feel ----------------------------------------------------------------------------------

// The canvas viewports' own look-and-feel; their scroll bars take the patcher
// look-and-feel (PatcherViewport).
namespace {
std::unique_ptr<juce::LookAndFeel_V4> g_look;
}

juce::LookAndFeel &patcherLookAndFeel() {
    // Created on first use and shared by the canvas viewports, which refer to it without owning
    // it.
    if (!g_look) g_look = std::make_unique<juce::LookAndFeel_V4>();
    return *g_look;
}

// To be called once the canvases are gone: JUCE expects that no component still uses a
// look-and-feel when it is deleted. A later patcherLookAndFeel call would create a new one.
void patcherLookAndFeelFree() { g_look.reset(); }

}  // namespace kiv::views

namespace kiv::views {

void PatcherComponent::setHoverTarget(int kind, juce::Component *target, int index) {
    // Repeated reports of the same target return here, so listeners hear a change once rather than
    // on each mouse move. The kind selects the callbacks: 1 box, 2 inlet, 3 outlet, 5 patchline, 6
    // patchline in a locked view. Other values notify nobody.
    if (kind == hoverKind && target == hoverTarget && index == hoverIndex) return;
    auto each = [this](auto fn) {
        for (auto it = listeners.rbegin(); it != listeners.rend(); ++it) fn(**it);
    };
    // The leave callbacks run while the hover fields still describe the old target, so listeners
    // can read what is being left. That target must therefore still be alive, which is why a cord
    // is cleared from here before it is erased.
    switch (hoverKind) {
        case 1:
            if (auto *bc = dynamic_cast<BoxComponent *>(hoverTarget)) bc->showHint(false);
            each([this](PatcherComponentListener &l) { l.boxLeft(this); });
            break;
        case 2: each([this](PatcherComponentListener &l) { l.inletLeft(this); }); break;
        case 3: each([this](PatcherComponentListener &l) { l.outletLeft(this); }); break;
        case 5: each([this](PatcherComponentListener &l) { l.patchlineLeft(this); }); break;
        case 6: each([this](PatcherComponentListener &l) { l.lockedPatchlineLeft(this); }); break;
        default: break;
    }
    // Updated between the two rounds of callbacks, so the enter callbacks see the new target. The
    // hint goes the other way round: hidden before the leave callbacks, shown after the enter
    // callbacks.
    hoverKind = kind;
    hoverTarget = target;
    hoverIndex = index;
    switch (kind) {
        case 1:
            each([this](PatcherComponentListener &l) { l.boxEntered(this); });
            if (auto *bc = dynamic_cast<BoxComponent *>(target)) bc->showHint(true);
            break;
        case 2: each([this](PatcherComponentListener &l) { l.inletEntered(this); }); break;
        case 3: each([this](PatcherComponentListener &l) { l.outletEntered(this); }); break;
        case 5: each([this](PatcherComponentListener &l) { l.patchlineEntered(this); }); break;
        case 6: each([this](PatcherComponentListener &l) { l.lockedPatchlineEntered(this); }); break;
        default: break;
    }
}

}  // namespace kiv::views
