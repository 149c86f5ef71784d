// The canvas of one patcher view: the component that shows one patcher in one
// `patcherview`, holds one component per box and per cord, and turns mouse and
// key input into edits. Its component tree: the canvas has the viewport as its
// child; the viewport shows `content`; `content` holds `canvasComponent` at
// (-32768, -32768, 65536, 65536), so that the canvas point (0, 0) at zoom 1
// falls on the content's origin; the six layers are children of
// `canvasComponent`, each at (0, 0, 65536, 65536). Bottom to top:
//
//   backgroundBoxLayer  boxes set to the background        children take clicks
//   boxLayer            every other box                     children take clicks
//   patchlineLayer      cords (through a cached image)      no clicks at all
//   handleLayer         scaling and sizing handles, cord handles
//   overlayLayer        inspector button, palette target, tinges
//   badgeLayer          cord badges, drag-over badges, the lasso; hidden in presentation
//
// The layers' z-order follows the declaration order of the fields below
// (handleLayer is made before overlayLayer); when the view is unlocked the
// cord layer lies just under the overlay layer, when locked just over the
// background box layer. No layer takes a click for itself.
//
// Operations marked "later" belong to the canvas's painting, gestures and
// editing; they are declared here so that the rest of the program can name
// them, and their bodies come with that work. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <unordered_map>
#include <vector>

#include "graphics/uitime.h"
#include "kiv/jgraphics.h"
#include "kiv/jrgba.h"
#include "kiv/types.h"
#include "views/canvas/canvastransform.h"

struct hashtab;
struct jbox;
struct jpatcher;
struct jpatchline;
struct t_jdrag;

namespace kiv::views {

class BoxComponent;
class PatchlineComponent;
class PatcherViewport;
class PatcherComponent;
class TingeComponent;
class PatchlineHandleComponent;

// ---- helpers the canvas owns ----------------------------------------------------------------

// A plain component with no behaviour of its own.
class PatcherLayerComponent : public juce::Component {
public:
    PatcherLayerComponent() { setInterceptsMouseClicks(false, true); }
};

// Switches a layer's cached image on (JUCE's buffered-to-image cache) or off
// (deletes the image and repaints the layer).
void setLayerCached(PatcherLayerComponent *layer, bool cached);

// The cached image a layer is drawn from (canvaspaint.cpp): it holds only the
// part of the layer that is both covered by children and visible through the
// layer's ancestors, at the target's pixel scale, and redraws only what was
// invalidated since. What changed since the last paint is first drawn straight
// into the target, and goes into the image only when painted again unchanged:
// a paint after everything changed (a zoom, a theme, the first paint) costs no
// image, and content that changes every frame never pays for one.
class PatcherLayerComponentImage : public juce::CachedComponentImage {
public:
    explicit PatcherLayerComponentImage(juce::Component &layer);
    void paint(juce::Graphics &g) override;
    bool invalidateAll() override;
    bool invalidate(const juce::Rectangle<int> &area) override;
    void releaseResources() override;
    // The layer area cached now (layer coordinates; empty when nothing is).
    juce::Rectangle<int> cachedArea() const;
    const juce::Image &getImage() const { return image; }
    int paints = 0;  // redraws of the image so far

private:
    juce::Component &owner;
    juce::Image image;
    juce::RectangleList<int> valid;
    // Drawn straight into a target since it last changed (layer coordinates).
    juce::RectangleList<int> seen;
    float scale = 1.0f;
};
// On: gives the layer a new PatcherLayerComponentImage; off: drops the
// cached image and repaints the layer.
void setLayerBuffered(juce::Component *layer, bool on);

// The image a box component is drawn from while its box asks for an image
// buffer (canvaspaint.cpp): the whole component at the target's pixel scale,
// as the UI library's own buffered-to-image cache keeps it, except that what
// changed is first drawn straight into the target and goes into the image
// only when painted again unchanged.
class ComponentImageOnReuse : public juce::CachedComponentImage {
public:
    explicit ComponentImageOnReuse(juce::Component &c) : owner(c) {}
    void paint(juce::Graphics &g) override;
    bool invalidateAll() override;
    bool invalidate(const juce::Rectangle<int> &area) override;
    void releaseResources() override { image = juce::Image(); }
    const juce::Image &getImage() const { return image; }

private:
    juce::Component &owner;
    juce::Image image;
    juce::RectangleList<int> valid, seen;
};
// Gives the component a ComponentImageOnReuse (kept when it has one) or none.
void setImageOnReuse(juce::Component *c, bool on);

// The drag-and-drop target base of the canvas, of box components and of data
// views. It turns the UI library's callbacks for drags inside the program,
// file drags and text drags into messages to the kernel object the component
// stands for (getDropTarget): "acceptsdrag" and "couldacceptdrag" (drag
// state, view) ask for acceptance, then "dragenter" (drag state, view,
// source component, x, y), "dragmove" (the same and a long* flag asking for
// a new "acceptsdrag"), "dragexit" (drag state, view, source) and
// "dragdrop" (drag state, view, source, x, y) or "dragfail" (drag state,
// view). Coordinates are passed as longs. Descriptions are drag-state tokens
// (include/kiv/jdrag.h): any other description finds nothing and nothing is
// sent. A target without "acceptsdrag" is not interested.
class DragRecipient : public juce::DragAndDropTarget,
                      public juce::FileDragAndDropTarget,
                      public juce::TextDragAndDropTarget,
                      public juce::Timer {
public:
    ~DragRecipient() override;
    // The kernel object that receives the messages (null: not a target).
    virtual void *getDropTarget() { return nullptr; }
    // The view object passed along (the patcher view, or another view object).
    virtual void *getDropView() { return nullptr; }
    // Snaps a dragged item's position (component pixels) while it moves and
    // when it drops; the UI library has no position-adjusting move entry, so
    // itemDragMove and itemDropped call it.
    virtual void adjustDragPosition(const SourceDetails &, juce::Point<int> &) {}

    bool isInterestedInDragSource(const SourceDetails &details) override;
    void itemDragEnter(const SourceDetails &details) override;
    void itemDragMove(const SourceDetails &details) override;
    void itemDragExit(const SourceDetails &details) override;
    void itemDropped(const SourceDetails &details) override;

    bool isInterestedInFileDrag(const juce::StringArray &files) override;
    void fileDragEnter(const juce::StringArray &files, int x, int y) override;
    void fileDragMove(const juce::StringArray &files, int x, int y) override;
    void fileDragExit(const juce::StringArray &files) override;
    void filesDropped(const juce::StringArray &files, int x, int y) override;

    bool isInterestedInTextDrag(const juce::String &text) override;
    void textDragEnter(const juce::String &text, int x, int y) override;
    void textDragMove(const juce::String &text, int x, int y) override;
    void textDragExit(const juce::String &text) override;
    void textDropped(const juce::String &text, int x, int y) override;

    void timerCallback() override;

    // The drag description a dragged text becomes: "color:" and hexadecimal
    // AARRGGBB a colour drag, anything else a text drag.
    static juce::String describeText(const juce::String &text);

protected:
    // The drop of files at (x, y) of the target's own coordinates, the drop
    // point on the screen given apart (the canvas passes canvas units).
    void dropFiles(juce::Point<int> at, juce::Point<int> screen);
    // The drop of an item at the details' position, the screen point given apart.
    void dropItem(const SourceDetails &details, juce::Point<int> screen);

private:
    juce::Component *asComponent() { return dynamic_cast<juce::Component *>(this); }
    void enter(t_jdrag *d, juce::Component *source, juce::Point<int> at);
    void move(t_jdrag *d, juce::Component *source, juce::Point<int> at);
    void leave(t_jdrag *d, juce::Component *source);
    bool ask(t_jdrag *d);
    // Kept while the hover timer runs: the drag's token and its source.
    juce::String hoverDescription;
    juce::Component::SafePointer<juce::Component> hoverSource;
    juce::String textDescription;  // the description of the text being dragged
};

// Interface of the helpers attached to a canvas. The canvas owns them and
// notifies them newest first; every callback takes the canvas and does
// nothing by default.
class PatcherComponentListener {
public:
    virtual void outletEntered(PatcherComponent *) {}
    virtual void outletLeft(PatcherComponent *) {}
    virtual void inletEntered(PatcherComponent *) {}
    virtual void inletLeft(PatcherComponent *) {}
    virtual void connectionStarted(PatcherComponent *) {}
    virtual void connectionEnded(PatcherComponent *) {}
    virtual void boxEntered(PatcherComponent *) {}
    virtual void boxLeft(PatcherComponent *) {}
    virtual void boxPressed(PatcherComponent *) {}
    virtual void boxReleased(PatcherComponent *) {}
    virtual void boxDragged(PatcherComponent *) {}
    virtual void componentRemoved(PatcherComponent *) {}
    virtual void patchlineEntered(PatcherComponent *) {}
    virtual void patchlineHovered(PatcherComponent *) {}
    virtual void patchlinePressed(PatcherComponent *) {}
    virtual void patchlineReleased(PatcherComponent *) {}
    virtual void patchlineLeft(PatcherComponent *) {}
    virtual void lockedPatchlineEntered(PatcherComponent *) {}
    virtual void lockedPatchlineLeft(PatcherComponent *) {}
    virtual void moveStarted(PatcherComponent *, bool /*byMouse*/) {}
    virtual void moveDragged(PatcherComponent *) {}
    virtual void moveEnded(PatcherComponent *) {}
    virtual void sizingStarted(PatcherComponent *, int /*kind*/) {}
    virtual void sizingChanged(PatcherComponent *) {}
    virtual void sizingEnded(PatcherComponent *) {}
    virtual void gestureCancelled(PatcherComponent *) {}
    virtual void windowRectDragStarted(PatcherComponent *) {}
    virtual void windowRectChanged(PatcherComponent *) {}
    virtual void windowRectDragEnded(PatcherComponent *) {}
    virtual void canvasScaled(PatcherComponent *) {}
    virtual ~PatcherComponentListener() = default;
};

// The listeners every canvas is made with.
// Inlet and outlet assistance (assistance.cpp): resting on a pin of a box in
// an unlocked view puts a connection hint in the Clue window at once and,
// after a short delay, a bubble with the pin's assistance text beside it.
class AssistanceComponent;
class AssistancePatcherComponentListener : public PatcherComponentListener {
public:
    AssistancePatcherComponentListener();
    ~AssistancePatcherComponentListener() override;
    void outletEntered(PatcherComponent *c) override;
    void outletLeft(PatcherComponent *c) override;
    void inletEntered(PatcherComponent *c) override;
    void inletLeft(PatcherComponent *c) override;
    void connectionStarted(PatcherComponent *c) override;
    void connectionEnded(PatcherComponent *c) override;
    // The bubble shown now, or null (for tests).
    juce::Component *bubble() const;
    bool armed() const { return timer.running(); }
    int delay() const { return timer.interval_ms(); }

private:
    void entered(PatcherComponent *c, bool outlet);
    void show();
    void dropCurrent();
    std::unique_ptr<AssistanceComponent> current;
    bool drawing = false;
    PatcherComponent *pending = nullptr;
    juce::Component::SafePointer<juce::Component> lastBox;
    uint32_t lastEnter = 0;
    kiv::ui::Timer timer;
};
class SizingPatcherComponentListener : public PatcherComponentListener {
public:
    explicit SizingPatcherComponentListener(PatcherComponent *c);
    PatcherComponent *canvas;
    // Snapping and alignment guides while boxes move or are sized (canvasguides.cpp).
    void moveStarted(PatcherComponent *c, bool byMouse) override;
    void moveDragged(PatcherComponent *c) override;
    void moveEnded(PatcherComponent *c) override;
    void sizingStarted(PatcherComponent *c, int kind) override;
    void sizingChanged(PatcherComponent *c) override;
    void sizingEnded(PatcherComponent *c) override;
    // The readout of the patcher's initial window size while its frame is dragged.
    void windowRectDragStarted(PatcherComponent *c) override;
    void windowRectChanged(PatcherComponent *c) override;
    void windowRectDragEnded(PatcherComponent *c) override;
    ~SizingPatcherComponentListener() override;
    bool snap = false;  // mouse gestures snap; keyboard moves only show exact alignments
    // The readout bubble while "Layout Bubbles" is on (else the Clue window shows it).
    juce::Component::SafePointer<juce::Component> bubble;
    // The text the readout shows now (empty when none).
    juce::String readout;

private:
    // Aligns and snaps; answers the reference box (null when none moved).
    BoxComponent *align(PatcherComponent *c, bool move, int flags);
    void showBubble();
    void hideReadout();
    // Shows the readout around the canvas rectangle, or in the Clue window under the headline.
    void showReadout(PatcherComponent *c, const juce::String &text, const rect &around, const char *headline);
    kiv::ui::Timer linger;  // removes a keyboard move's guides
};
// Signal and event probes (probes.cpp): resting on a cord shows what travels
// on it in a bubble.
class SignalBubbleComponent;
class SignalProbePatcherComponentListener : public PatcherComponentListener {
public:
    explicit SignalProbePatcherComponentListener(PatcherComponent *c);
    ~SignalProbePatcherComponentListener() override;
    void patchlineEntered(PatcherComponent *c) override;
    void lockedPatchlineEntered(PatcherComponent *c) override { patchlineEntered(c); }
    void patchlineLeft(PatcherComponent *) override { leave(); }
    void lockedPatchlineLeft(PatcherComponent *) override { leave(); }
    void componentRemoved(PatcherComponent *c) override;
    SignalBubbleComponent *bubble() const;
    juce::Component *probedCord() const { return probed.getComponent(); }
    PatcherComponent *canvas;

private:
    void leave();
    void tick();
    juce::Component::SafePointer<juce::Component> bubbleRef, probed, keyTarget;
    bool probeStarted = false;
    kiv::ui::Timer timer;
};
class PatchlinePatcherComponentListener : public PatcherComponentListener {
public:
    explicit PatchlinePatcherComponentListener(PatcherComponent *c) : canvas(c) {}
    PatcherComponent *canvas;
    // Cord hover (canvashover.cpp): highlights the hovered cord and shows a
    // resize cursor over its inner segments.
    void outletEntered(PatcherComponent *) override { clear(); }
    void inletEntered(PatcherComponent *) override { clear(); }
    void boxEntered(PatcherComponent *) override { clear(); }
    void patchlineEntered(PatcherComponent *c) override;
    void patchlineLeft(PatcherComponent *) override { clear(); }
    void componentRemoved(PatcherComponent *) override;
    ~PatchlinePatcherComponentListener() override { clear(); }
    void clear();
    PatchlineComponent *heldCord() const;
    juce::Component::SafePointer<juce::Component> held;
};
class BoxIOComponentListener : public PatcherComponentListener {
public:
    void *pointer = nullptr;
    // Inlet and outlet highlight (canvashover.cpp); nothing with Ctrl held,
    // but leaving always clears.
    void outletEntered(PatcherComponent *c) override;
    void outletLeft(PatcherComponent *c) override;
    void inletEntered(PatcherComponent *c) override;
    void inletLeft(PatcherComponent *c) override;
    void boxEntered(PatcherComponent *c) override;
    void boxLeft(PatcherComponent *c) override;
    // The box component whose hovered mark is set, while it lives.
    juce::Component::SafePointer<juce::Component> hovered;
};
class EventProbePatcherComponentListener : public PatcherComponentListener {
public:
    explicit EventProbePatcherComponentListener(PatcherComponent *c);
    ~EventProbePatcherComponentListener() override;
    void patchlineEntered(PatcherComponent *c) override;
    void lockedPatchlineEntered(PatcherComponent *c) override { patchlineEntered(c); }
    void patchlineLeft(PatcherComponent *) override { leave(); }
    void lockedPatchlineLeft(PatcherComponent *) override { leave(); }
    void componentRemoved(PatcherComponent *c) override;
    // A message passed the probed cord: the bubble shows it.
    void patchlineMessageArrived(PatcherComponent *c, juce::Component *cord);
    juce::Component *bubble() const { return bubbleRef.getComponent(); }
    juce::Component *probedCord() const { return probed.getComponent(); }
    // The bubble's text for a cord: its last message, or "no data".
    static juce::String probeText(void *cord);
    PatcherComponent *canvas;

private:
    void leave();
    void show();
    juce::Component::SafePointer<juce::Component> bubbleRef, probed;
    juce::Rectangle<int> anchor;
    symbol *classNamespace = nullptr;
    kiv::ui::Timer timer;
};

// Fills the canvas with one colour while shown (the disabled-interface and
// frozen screens).
class PatcherComponentDisableScreen : public juce::Component {
public:
    PatcherComponentDisableScreen(PatcherComponent *canvas, uint32_t argb);
    void setColour(uint32_t argb);
    uint32_t getColour() const { return argb; }
    void paint(juce::Graphics &g) override;

private:
    uint32_t argb;
};

// A component in a box that can tell the part of itself it fills with opaque
// pixels at this moment (in its own coordinates; empty when none): a locked
// canvas leaves that part unfilled under it, since it would be painted over.
class OpaqueAreaSource {
public:
    virtual ~OpaqueAreaSource() = default;
    virtual juce::Rectangle<int> opaqueAreaNow() = 0;
};

// The viewport's viewed component: takes the keyboard focus, passes key
// presses to the canvas, reports key releases, paints the canvas background.
class PatcherContentComponent : public juce::Component {
public:
    explicit PatcherContentComponent(PatcherComponent *canvas);
    // Whether its paint covers all of it in opaque colour now (a locked canvas
    // fills itself with one colour): what lies under it need not be painted.
    bool fillsOpaque() const;
    bool keyPressed(const juce::KeyPress &key) override;
    bool keyStateChanged(bool isKeyDown) override;
    // A press on an empty part of an unlocked canvas ends text editing and
    // clears the selection (canvasediting.cpp).
    // Dragged from there, the press draws a lasso that selects the boxes it
    // reaches (Alt: the cords it crosses too; Shift: inverts them).
    // The canvas's own gestures (canvasmouse.cpp): cords being drawn follow
    // the mouse; a press completes or drops them, presses a cord, or drags
    // the window-size frame; a quick double click makes an object box.
    void mouseMove(const juce::MouseEvent &e) override;
    // The pointer coming in counts as a move to where it came in: a pointer
    // that jumps into the window brings only this event, and the keys that
    // place a new box at the mouse need its place.
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    // The lasso and the drag-active frame (canvaspaint.cpp).
    void paintOverChildren(juce::Graphics &g) override;
    // Focus order among the boxes of a locked view: their `nextfocus` and
    // `prevfocus` names (canvaspaint.cpp).
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    PatcherComponent *getCanvas() const { return canvas; }

private:
    PatcherComponent *canvas;
};

// Zoomable helpers the canvas owns or places (bodies with the canvas editing).
class InspectorButtonComponent;
class BoxSizingComponent;
class GrowBoxLayer;
class BoxScalingComponent;
class BoxGroupComponent;
class PaletteTargetComponent;
class DragoverFeedbackBadgeComponent;

// A tinge: a rounded mark in the theme's "patcher_tinge_object" colour over a
// canvas rectangle grown by 4 on every side, at opacity 0.5. One that nobody
// keeps holds for a second, then fades by 0.05 every 100 ms and goes; a kept
// one stays until "fadetinge" fades or removes it.
class TingeComponent : public ZoomableComponent {
public:
    TingeComponent(CanvasTransform *transform, const rect &area);
    void getCanvasRect(double &x, double &y, double &width, double &height) const override;
    void paintWithTransform(juce::Graphics &g, const juce::AffineTransform &) override;
    void show(bool persistent);
    void startFade();
    double getLevel() const { return opacity; }
    bool isPersistent() const { return persistent; }
    bool fadedOut() const { return faded; }
    rect area;  // the tinted rectangle

private:
    friend class PatcherComponent;
    void tick();
    double opacity = 0.5;
    bool fading = false, faded = false, persistent = false;
    uint32_t tint = 0;
    kiv::ui::Timer timer;
};

// What a click landed on, for command enabling.
struct ClickContext {
    int kind = 0;          // hit kind: 0 nothing, 1 box, 5 cord ...
    void *object = nullptr;
    int index = -1;
};

// ---- the canvas -----------------------------------------------------------------------------

class PatcherComponent : public juce::Component,
                         public DragRecipient,
                         public juce::DragAndDropContainer,
                         public juce::TooltipClient {
public:
    PatcherComponent(jpatcher *patcher, void *view);
    ~PatcherComponent() override;

    // ---- juce::Component ----
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    void mouseMagnify(const juce::MouseEvent &e, float scaleFactor) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    bool hitTest(int x, int y) override;
    void lookAndFeelChanged() override;
    void paint(juce::Graphics &g) override;
    void paintOverChildren(juce::Graphics &g) override;
    void resized() override;
    void focusGained(FocusChangeType cause) override;
    void focusLost(FocusChangeType cause) override;
    bool keyPressed(const juce::KeyPress &) override { return false; }
    bool keyStateChanged(bool) override { return false; }
    juce::String getTooltip() override;

    // ---- construction and accessors ----
    void refreshImageBuffers();
    PatcherViewport *getViewport() const { return viewport.get(); }
    CanvasTransform *getTransform() const { return transform.get(); }
    double getZoom() const { return transform->scale; }
    PatcherLayerComponent *getHandleLayer() const { return handleLayer.get(); }
    PatcherLayerComponent *getOverlayLayer() const { return overlayLayer.get(); }
    PatcherLayerComponent *getBadgeLayer() const { return badgeLayer.get(); }
    PatcherLayerComponent *getBoxLayer() const { return boxLayer.get(); }
    PatcherLayerComponent *getBackgroundBoxLayer() const { return backgroundBoxLayer.get(); }
    PatcherLayerComponent *getPatchlineLayer() const { return patchlineLayer.get(); }
    juce::Component *getCanvasComponent() const { return canvasComponent.get(); }
    PatcherContentComponent *getContent() const { return content.get(); }
    PatcherComponentDisableScreen *getDisableScreen() const { return disableScreen.get(); }
    PatcherComponentDisableScreen *getFreezeScreen() const { return freezeScreen.get(); }
    BoxComponent *getDoubleClickBox() const { return doubleClickBox; }
    BoxComponent *getEditingBox() const { return editingBox; }
    bool isLocked() const;
    bool isPresentation() const;
    jpatcher *getPatcher() const { return patcher; }
    void *getView() const { return view; }
    const std::vector<std::unique_ptr<PatcherComponentListener>> &getListeners() const { return listeners; }
    void addListener(std::unique_ptr<PatcherComponentListener> l) { listeners.push_back(std::move(l)); }

    // Theme colours packed as ARGB, read at every call; the last value found
    // answers when the theme has none (0 before any was found).
    static uint32_t themeColourPostText();
    static uint32_t themeColourToolbarActive();
    // The selection highlight colour the content paints with.
    static uint32_t selectionHighlightColour();
    // Packs red, green, blue, alpha in [0, 1] into an ARGB word.
    static uint32_t packColour(double r, double g, double b, double a);
    // The parameter colour "freeze_color" at the freeze screen's alpha of 100/255.
    static uint32_t freezeColour();
    // The process-wide snap margin (the preference `patcher_boxsnapmargin`).
    static long boxSnapMargin();
    static void setBoxSnapMargin(long v);

    // ---- components of boxes and cords ----
    BoxComponent *findBoxComponent(void *box) const;
    PatchlineComponent *findPatchlineComponent(void *cord) const;
    BoxComponent *addBoxComponent(void *box);
    void removeBoxComponent(void *box);
    PatchlineComponent *addPatchlineComponent(void *cord);
    void removePatchlineComponent(void *cord);
    const std::vector<std::unique_ptr<BoxComponent>> &getAllBoxComponents() const { return allBoxComponents; }
    const std::vector<std::unique_ptr<PatchlineComponent>> &getAllPatchlineComponents() const {
        return allPatchlineComponents;
    }
    // Puts a box's component in its layer, just behind the next box's.
    void restackBox(void *box);

    // ---- selection ----
    void setSelectedBoxes(long ac, atom *av);
    void setSelectedPatchlines(long ac, atom *av);
    long getSelectedBoxes(long *ac, atom **av);
    long selectedLines(long *ac, atom **av);
    SelectedComponentSet &getSelectedBoxSet() { return selectedBoxes; }
    SelectedComponentSet &getSelectedPatchlineSet() { return selectedPatchlines; }
    void addSizingComponent(BoxComponent *box, int position, int kind);
    void removeSizingComponents(BoxComponent *box);
    // Remakes a box's grow boxes: none unless it is selected, no scaling
    // frame shows and it is not a group member other than the one singled
    // out; four corners while patching, by its growing flags in presentation.
    void updateGrowBoxes(BoxComponent *box);
    // Around a change of several selected items: in between, the view's
    // presentation flag and whether the patcher has box groups are read once,
    // and the grow boxes' repaints are gathered into one (pairs nest).
    void beginSelectionChange();
    void endSelectionChange();
    size_t numSizingComponents() const;
    GrowBoxLayer *getGrowBoxLayer() const { return growBoxLayer.get(); }
    void selectionSetChanged(symbol *kind);
    long getSelectionColour(jrgba *out);
    void clearSelection();

    // ---- focus, editing, handles, hints ----
    // To `content` when it is showing; to the canvas itself without content.
    // (Hides juce::Component's; that one still serves the canvas itself.)
    void grabKeyboardFocus();
    void setEditingBox(BoxComponent *box);
    BoxComponent *endEditing();
    void setHandlesVisible(bool visible);
    juce::TooltipClient *findHintBoxUnderMouse();
    BoxComponent *focusedBoxComponent();
    PatcherComponent *outermostCanvas();

    // ---- coordinates ----
    juce::Point<double> screenToCanvas(juce::Point<int> screen) const;
    juce::Point<int> canvasToScreen(double x, double y) const;
    juce::Point<double> layerPointToCanvas(juce::Point<int> p) const;

    // ---- view state ----
    void layoutAndUpdate(bool flag = false);
    void setActive(bool active);
    bool getActive() const { return activeFlag; }
    void setDragActive(bool on);
    bool getDragActive() const { return dragActive; }
    void applyBackgroundLock();
    void applyBackgroundColours();
    void updateExtent();
    // Sets extentQelem: one extent update per pass of the main queue.
    void scheduleExtentUpdate();
    int extentUpdateCount() const { return extentUpdates; }

    // ---- tinges ----
    TingeComponent *tinge(const rect &area, bool scroll, bool animate, bool keep);
    void fadeTinge(TingeComponent *t, double value);
    const std::vector<std::unique_ptr<TingeComponent>> &getTinges() const { return tinges; }
    void showPaletteTarget(double a, double b);
    void hidePaletteTarget();
    // Shows the inspector button of a box hovered in its inspector zone, else removes it (inspectorbutton.cpp).
    void updateInspectorButton(const juce::MouseEvent &e, BoxComponent *box, long zone);
    bool hasPaletteTarget() const { return paletteTarget != nullptr; }

    // ---- box updates on model notifications ----
    void boxHiddenChanged(void *box);
    void boxCanHiliteChanged(void *box);
    void boxIgnoreClickChanged(void *box);
    void redrawBox(void *box);
    void redrawBoxContents(void *box);
    void boxColorChanged(void *box);
    void boxGrabFocus(void *box);
    void boxOutlineChanged(void *box);
    void boxInletsOutletsChanged(void *box);
    void boxAnnotationChanged(void *box);
    void boxPresentationChanged(void *box);
    void boxOpaqueChanged(void *box);
    void boxImageBufferChanged(void *box);
    // ---- cord updates ----
    void patchlineChanged(void *cord);
    void repaintPatchline(void *cord);
    void patchlineHiddenChanged(void *cord);
    void showWatchpointMessage(void *cord);

    // ---- later: editing commands and gestures ----
    void duplicate();
    void clear();
    void paste(bool replace);
    void copy(bool compressed);
    void cut();
    void getClickContext(ClickContext *out);
    void openReference();
    void scrollSelectionIntoView(bool animate);
    void setCaretPosition(long position);
    void insertBoxText(void *box, const char *text);
    void setMappingOverlay(bool on, void *source, void *data);
    void updateOffset(double dx, double dy);
    void abandonNewPatchlines(bool immediately);
    void completeNewPatchlines(const juce::MouseEvent &e);
    void *startNewPatchline(void *box, long iolet, bool fromOutlet);
    // The left and right edges, in canvas units, of the first cord being
    // drawn; false when none is.
    bool newPatchlineExtent(double &left, double &right) const;
    void releasePressedPatchline();
    bool selectBoxGroup(BoxComponent *box, void *list = nullptr);
    // Removes the selected boxes and cords through the controller: one undo
    // step (named for deleting when both kinds are selected). Nothing while
    // locked or while a box's text is edited.
    void deleteSelection();
    // Delete or Backspace without modifiers in an unlocked canvas with a
    // selection (and no text being edited) deletes the selection.
    bool deleteKeyPressed(const juce::KeyPress &key);
    // Clear, cut, copy and paste while a box's text is edited (they act on
    // the text) or a box holds the focus (it gets "bclear", "bcut", "bcopy"
    // or "bpaste"); true when taken, and always while mapping.
    bool editTextCommand(symbol *command);
    // The origin and size of the selection at the last duplicate: the next
    // duplicate repeats the offset the user gave that copy.
    double duplicateMemory[4] = {0, 0, 0, 0};
    // Selects every box (in a presentation, every presentation box); unlocked only.
    void selectAllBoxes();
    // An unlocked double click on a box with text begins editing its text.
    bool unlockedBoxDoubleClick(BoxComponent *box);
    void autoscroll(const juce::MouseEvent &e);
    void updateInsertionHighlight();
    void setMappingFocusBox(BoxComponent *box, bool reveal);
    void deleteDragoverBadges();
    // Selects the boxes whose bounds, less round(zoom * 7) on every side,
    // meet the lasso (canvas-component pixels; an empty rectangle at the
    // origin: every box), a grouped box bringing its group; with `shift`
    // the boxes under the lasso invert their state at the lasso's start;
    // with `alt` the cords crossing it are selected the same way.
    void lassoSelect(bool alt, juce::Rectangle<int> lasso, bool shift);
    // The lasso starts at a canvas-component point and ends with the press.
    void beginLasso(juce::Point<int> at);
    // After a mode change: a locked view selects nothing, a presentation
    // only boxes in the presentation (and no cords).
    void refreshSelection();
    void endLasso();
    // A Shift+Ctrl press pans: each drag step moves the view with the mouse.
    void beginPan(const juce::MouseEvent &e);
    void panBy(const juce::MouseEvent &e);
    void removeAlignmentGuides();
    // ---- drops (canvasdrop.cpp): the patcher is the target, the view the data ----
    void *getDropTarget() override;
    void *getDropView() override;
    // Snaps a dragged item to boxes within 3 units (with guides) or to the grid.
    void adjustDragPosition(const SourceDetails &details, juce::Point<int> &point) override;
    void itemDragExit(const SourceDetails &details) override;
    void itemDropped(const SourceDetails &details) override;
    void filesDropped(const juce::StringArray &files, int x, int y) override;
    // A point of the canvas component's own pixels in canvas units, and back.
    juce::Point<double> ownPointToCanvas(juce::Point<float> p) const;
    juce::Point<int> canvasToOwnPoint(double x, double y) const;
    void toggleScalingFrame();
    void showPatchlineDeleter(const juce::MouseEvent &e);
    bool isLockedEditing() const;
    void saveHiddenStates(long *ac, atom **av);
    void restoreHiddenStates(long ac, atom *av);

    // ---- mouse gestures (canvasgestures.cpp, canvascords.cpp) ----
    // A box gesture: the box component calls these when the press is not its
    // object's. zone: 1 body, 2 inlet, 3 outlet, 4 sizing grip (index: the
    // handle), 7 pass-through body. False: the event stays with the canvas.
    bool boxMouseDown(const juce::MouseEvent &e, BoxComponent *box, int zone, int index, bool allowTextEdit,
                      bool objectAskedForClick);
    // Over an unlocked box: cords being drawn follow the mouse, else the
    // hover becomes the cord, iolet or box under it.
    void boxMouseMove(const juce::MouseEvent &e, BoxComponent *box);
    bool boxMouseDrag(const juce::MouseEvent &e, BoxComponent *box);
    bool boxMouseUp(const juce::MouseEvent &e, BoxComponent *box);
    bool boxDoubleClick(const juce::MouseEvent &e, BoxComponent *box);
    // Moves of boxes (atoms: box objects): one undo step from begin to end.
    void beginMoveBoxes(long ac, atom *av, const char *name, bool byMouse);
    void beginMoveSelection(bool byMouse);
    void moveBoxesBy(double dx, double dy);
    void endMoveBoxes();
    // Sizing by a handle (0 top-left, clockwise, to 7 left): one undo step.
    void beginSizing(long ac, atom *av, int handle);
    void beginSizingSelection(int handle);
    void sizeBoxes(double dx, double dy);
    void endSizing();
    void finishSizing();
    static void constrainProportions(int handle, double &left, double &top, double &right, double &bottom,
                                     const rect &start);
    // The snapping that applies now: the view's settings, Ctrl inverting them.
    void getSnapModes(bool &grid, bool &objects);
    void beginGesture(const juce::MouseEvent &e, juce::Component *pressed);
    void endGesture();
    bool isGestureSource(const juce::MouseEvent &e) const;
    void pushMousePoint(juce::Point<float> canvasPoint);
    void clearMouseHistory() { mouseHistory.clear(); }
    bool getFlick(juce::Point<float> &start, juce::Point<float> &end) const;
    // The cord under an event (selected cords first) and its segment.
    PatchlineComponent *findPatchlineAt(const juce::MouseEvent &e, int *segment);
    void pressPatchline(const juce::MouseEvent &e, PatchlineComponent *cord, int segment);
    void dragPatchlineSegment(juce::Point<int> at);
    void hitWindowRect(const juce::MouseEvent &e, bool &width, bool &height, bool &device);
    void newObjectAtMouse(const juce::MouseEvent &e);
    // Moves a canvas point to the nearest point of the patcher's grid when the
    // view snaps to the grid.
    void snapToGrid(double &x, double &y) const;
    // Cords being drawn: their loose ends follow a canvas-component point.
    void moveNewPatchlines(juce::Point<int> at);
    void findConnectionTarget(double x, double y);
    // A box whose cords all enter its left inlet and leave its left outlet
    // can be taken out of that chain: what fed it then feeds what it fed
    // (each new cord with its incoming cord's colour and both cords' corners).
    bool canExtractBox(BoxComponent *box);
    void extractBox(BoxComponent *box);
    // A corner at the loose end of the segmented cords being drawn.
    void insertCorner(juce::Point<int> at);
    // The editing keys of an unlocked canvas (canvaskeycommands.cpp); true when used.
    bool editingKeyPressed(const juce::KeyPress &key);
    // Key reports (canvaskeycommands.cpp): a press reaches the key objects
    // once, not again while it repeats, and its release before the next
    // press; a canvas inside another canvas reports nothing.
    // Answers whether the press repeats a key held down.
    bool reportKeyDown(const juce::KeyPress &key);
    bool keyRepeat = false;  // the key being handled repeats one held down
    // Every key typed in the canvas (canvaskeycommands.cpp): mapping mode,
    // cords being drawn, the editing keys, F1, typing into the selected box,
    // single-key commands, the view's key delegate and the key reports.
    // True when the key was used.
    bool canvasKeyPressed(const juce::KeyPress &key);
    // Offers a key to an object that answers the selector (the view, the key
    // number, the modifier bits with the repeat flag, the character); true
    // when it took it.
    bool sendKeyToObject(void *object, const juce::KeyPress &key, symbol *selector);
    // The keys of mapping mode: Escape ends learning, Tab walks the mappable
    // boxes, any other key goes to the key listeners only.
    bool mappingKeyPressed(const juce::KeyPress &key);
    // A single-key command of the patcher context run at the mouse; true when run.
    bool runKeyCommand(const juce::KeyPress &key);
    // Where a new box made from a menu goes (canvas coordinates, snapped to
    // the grid): the mouse when it is over the visible canvas, else near the
    // visible area's top-left corner.
    jgraphics_point newBoxPoint();
    // The canvas-component point of an event.
    juce::Point<int> canvasComponentPoint(const juce::MouseEvent &e) const;
    juce::Point<int> pressPoint;  // where the cords being drawn were last pressed
    bool pressedSelectedBox = false;  // the box pressed was selected before the press

    // ---- zoom, scrolling and snapshots (canvaszoom.cpp) ----
    // Zooms about the selection's centre (or the viewport's centre without a
    // selection); a zoom strictly between 0.995 and 1.005 becomes 1, and a
    // change under 0.001 does nothing. notify: tell the view `attr_modified`.
    void setZoom(double zoom, bool notify = true);
    // Scrolls as little as needed to show the canvas rectangle.
    void scrollToShowRect(double x, double y, double w, double h, bool animate);
    // Scrolls the canvas point to the viewport's top-left.
    void scrollToCanvasPoint(double x, double y, bool animate);
    // The canvas rendered into an image: the area given (canvas coordinates;
    // none or empty: all of the content); selection only: unselected boxes and
    // cords not joining two selected boxes are left out. Hidden states and the
    // selection are as before afterwards.
    juce::Image createSnapshot(const double *area, bool selectionOnly, bool withoutFades);
    // The visible part of the canvas in canvas coordinates (x, y, w, h).
    void visibleCanvasRect(double *out) const;

    // The box hint under the mouse while locked (tooltip of the canvas).
    int getHoverKind() const { return hoverKind; }
    // Calls fn on every listener, the newest first.
    template <typename Fn>
    void tellListeners(Fn fn) {
        for (size_t i = listeners.size(); i-- > 0;)
            if (i < listeners.size()) fn(*listeners[i]);
    }
    // The deferred update (canvasnotify.cpp): one recomputation of the canvas
    // size and layering per pass of the main queue, however many notifications asked.
    void scheduleDeferredUpdate() { scheduleExtentUpdate(); }
    // Sends a box component a mouse exit made from the last mouse position,
    // through the canvas's exit handling, and clears the hover target.
    void sendSyntheticExit(juce::Component *component);
    // A cord came or went: its boxes redraw their iolets (canvasnotify.cpp).
    void patchlineEndsChanged(void *cord);
    // What the mouse is over (kind 0 none, 1 box, 2 inlet, 3 outlet, 5 cord,
    // 6 cord in a locked view): nothing when unchanged; else the listeners hear
    // the old kind's exit and the new kind's enter, and a box learns it is hovered.
    void setHoverTarget(int kind, juce::Component *target, int index);

private:
    friend class PatcherContentComponent;
    friend class SelectedComponentSet;
    static void extentTask(PatcherComponent *self);

public:
    // ---- fields, in declaration order ----
    jpatcher *patcher;
    void *view;
    void *controller = nullptr;
    bool segmentedCordDrag = false;
    bool cordPressHandled = false;
    std::unique_ptr<CanvasTransform> transform;
    std::unique_ptr<PatcherViewport> viewport;
    std::unique_ptr<PatcherContentComponent> content;
    std::unique_ptr<juce::Component> canvasComponent;
    std::unique_ptr<PatcherLayerComponent> boxLayer, backgroundBoxLayer, patchlineLayer, handleLayer, overlayLayer,
        badgeLayer;
    // The grow boxes of the selected boxes, drawn by growBoxLayer on the handle layer.
    std::vector<BoxSizingComponent> sizingComponents;
    std::unique_ptr<GrowBoxLayer> growBoxLayer;
    // What a change of several selected items reads once, and the canvas area
    // (x0, y0, x1, y1) of the boxes whose grow boxes it changed.
    struct SelectionChange {
        int depth = 0;
        bool presentation = false, groups = false, dirty = false;
        double area[4] = {0, 0, 0, 0};
    } selectionChange;
    void growBoxesChanged(BoxComponent *box);
    std::unique_ptr<BoxScalingComponent> scalingFrame;
    std::unique_ptr<juce::Component> alignmentGuideH, alignmentGuideV;
    hashtab *boxComponents = nullptr;
    hashtab *patchlineComponents = nullptr;
    std::vector<std::unique_ptr<BoxComponent>> allBoxComponents;
    std::vector<std::unique_ptr<PatchlineComponent>> allPatchlineComponents;
    SelectedComponentSet selectedBoxes;
    SelectedComponentSet selectedPatchlines;
    std::vector<juce::Component *> movingComponents;
    PatchlineComponent *segmentDragCord = nullptr;
    int segmentDragIndex = 0;
    std::vector<void *> newPatchlines;
    // cord drawing and re-routing
    bool rerouting = false;
    bool cordsSpread = false;
    std::vector<void *> reroutedPatchlines;
    juce::WeakReference<juce::Component> rerouteTarget;
    bool cordsFromOutlet = false;
    void *rerouteBox = nullptr;
    int rerouteIndex = 0;
    double rerouteOffset = 0;
    bool lassoActive = false;
    juce::Rectangle<int> lassoRect;
    juce::Point<int> lassoStart;
    // The box last singled out inside its group: a click on a box of the
    // group it belongs to takes that box alone.
    jbox *lastGroupMember = nullptr;
    juce::Component *hoverTarget = nullptr;
    int hoverKind = 0;
    int hoverIndex = 0;
    juce::WeakReference<juce::Component> pressedComponent;
    int mouseMode = 0, lastMouseMode = 0, mouseZoneIndex = 0, mouseDownMods = 0;
    int mouseDownX = 0, mouseDownY = 0;
    bool selectionToggledAtPress = false;
    PatchlineComponent *pressedPatchline = nullptr;
    int pressedPatchlineIndex = 0;
    juce::WeakReference<juce::Component> activeCanvasRef;
    BoxComponent *editingBox = nullptr;
    int lastMouseX = 0, lastMouseY = 0;
    std::vector<juce::Point<float>> mouseHistory;
    bool inMouseGesture = false;
    int gestureInputType = 0;
    int gesturePointerIndex = -1;
    bool textEditOnRelease = false, lockedAtMouseDown = false, inDrag = false, connectionCancelled = false,
         moving = false, moveFirstStep = false, segmentDragFirstMove = false, sizing = false,
         gestureTransactionOpen = false, duplicatedInDrag = false, windowWidthEdge = false,
         windowHeightEdge = false, deviceWidthMode = false;
    double windowRectStart[4] = {0, 0, 0, 0};
    int sizingHandle = 9;
    std::unique_ptr<InspectorButtonComponent> inspectorButton;
    std::vector<std::unique_ptr<PatcherComponentListener>> listeners;
    void *extentQelem = nullptr;
    bool extentFrozen = false;
    double moveAccumulator[4] = {0, 0, 0, 0};
    std::unique_ptr<PaletteTargetComponent> paletteTarget;
    bool rightClickToggle = false, cordAddedOnPress = false;
    std::unique_ptr<PatcherComponentDisableScreen> disableScreen;
    std::unique_ptr<PatcherComponentDisableScreen> freezeScreen;
    juce::WeakReference<juce::Component> clickThroughBox;
    juce::WeakReference<juce::Component> mappingFocusBox;
    std::vector<std::unique_ptr<TingeComponent>> tinges;
    BoxComponent *doubleClickBox = nullptr;
    bool panGesture = false;
    juce::Point<int> panPoint;
    double magnifyBase = 1.0, lastMagnifyMs = 0;

    // State kept beside the record's fields.
    bool activeFlag = false;
    bool dragActive = false;
    int extentUpdates = 0;  // extent updates run so far
    bool snapshotting = false;  // set while a snapshot renders
    // The cords of each box (cordcomponent.cpp), so that painting or moving a
    // box looks at its own cords only, not at every cord of the patcher. Built
    // on first use after a cord came, went or changed its ends.
    const std::vector<jpatchline *> &cordsOfBox(void *box);
    void invalidateCordIndex() { cordIndexValid = false; }
    std::unordered_map<void *, std::vector<jpatchline *>> cordIndex;
    bool cordIndexValid = false;
    // The animated switch between edit, locked and presentation modes
    // (modeswitch.cpp): boxes move to their new places and fade in or out
    // over the patcher's `boxanimatetime` (7 times slower with the command
    // key held); without animate everything changes at once.
    void applyViewMode(bool animate);
    std::unique_ptr<kiv::ui::Animation> modeAnimation;
    // Set while a zoom re-places every box: boxes then leave their cords alone
    // and each cord is re-routed once afterwards.
    bool deferCordUpdates = false;
    // Sets deferCordUpdates while it lives and puts the value it found back.
    class CordUpdatesHeld {
    public:
        explicit CordUpdatesHeld(PatcherComponent *c) : canvas(c), wasHeld(c->deferCordUpdates) {
            c->deferCordUpdates = true;
        }
        ~CordUpdatesHeld() { canvas->deferCordUpdates = wasHeld; }
        CordUpdatesHeld(const CordUpdatesHeld &) = delete;
        CordUpdatesHeld &operator=(const CordUpdatesHeld &) = delete;
        PatcherComponent *const canvas;
        const bool wasHeld;  // already held by an enclosing holder
    };
    // Box group frames (groupframes.cpp): one per group of the patcher with a
    // visible extent, remade from the patcher's groups after a mode change, a
    // move (with the extent update) or a change of the groups; none while locked.
    void updateGroupFrames();
    std::vector<std::unique_ptr<BoxGroupComponent>> groupFrames;

    // ---- cord handles, re-routing, splicing and drag-over badges (cordreroute.cpp) ----
    // The cord handle under the mouse, which a press turns into the dragged
    // handle; a dragged handle whose cord went is kept alive here until the
    // gesture ends.
    juce::WeakReference<juce::Component> trackedHandle;
    std::unique_ptr<juce::Component> keptHandle;
    PatchlineHandleComponent *getDraggedHandle() const;
    // Re-routing: the selected cords ending where the dragged handle sits are
    // drawn again from their fixed ends (Alt keeps the originals). One undo
    // step, "movelines" or "dupconnection"; dropped back where it came from a
    // moved cord leaves no step, dropped on nothing it is removed ("removeline").
    void rerouteFromHandle(juce::Point<int> at);
    bool rerouteMoves = false;
    double ioletSpacing = 40;
    // The horizontal offset of a loose end from the mouse while re-routing.
    double rerouteLooseOffset(void *looseCord);
    // Completion of the cords being drawn: true when a re-routed cord was
    // dropped back on its own end (the re-route is undone, nothing connects).
    bool rerouteDroppedHome();
    // A cord made by completing a loose one takes the re-routed cord's settings.
    void rerouteCordMade(void *looseCord, jpatchline *made);
    // Ends the re-route's undo step: 0 connected, 1 dropped on nothing, 2 cancelled.
    void endReroute(int outcome);
    // Splicing the one box dragged with Ctrl into the cord under its left inlet.
    void updateSpliceCandidate(const juce::MouseEvent &e);
    void clearSpliceCandidate();
    bool spliceBoxIntoPatchline();
    juce::WeakReference<juce::Component> spliceCandidate;
    int spliceSegment = 0;
    // Drag-over badges of boxes that would take a moved or sized box.
    void updateDragoverFeedback(bool finished);
    void showDragoverBadge(BoxComponent *box, void *target);
    // The cord delete button of a locked view (at most one), and the deletion
    // it asks for: the button goes, then the cord, through the controller.
    std::unique_ptr<juce::Component> patchlineDeleter;
    void deletePatchline(juce::Component *deleter, PatchlineComponent *cord);
};

// The process-wide look-and-feel of canvases, made on first use.
juce::LookAndFeel &patcherLookAndFeel();
void patcherLookAndFeelFree();

}  // namespace kiv::views
