// The component of one box on a canvas: placed from the box's patching or
// presentation rectangle through the canvas transform, selectable, hosting the
// box's drawing layers and the component a box may display inside itself.
// Its painting and mouse handling come with the canvas's painting and
// gestures; here it is placed, stacked, selected and found. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kiv/jbox.h"
#include "views/canvas/canvastransform.h"
#include "views/canvas/patchercomponent.h"

struct jbox;
struct hashtab;

namespace kiv::views {

class TextfieldComponent;

class BoxComponent : public SelectableComponent, public DragRecipient, public juce::TooltipClient {
public:
    BoxComponent(PatcherComponent *canvas, jbox *box);
    ~BoxComponent() override;

    // ---- SelectableComponent ----
    // The patching rectangle, or the presentation rectangle while the view
    // shows the presentation.
    void getCanvasRect(double &x, double &y, double &width, double &height) const override;
    void *getModelObject() const override;
    symbol *getKindSymbol() const override;
    bool canBeSelected() override;
    void selectionChanged(bool selected) override;
    void paintWithTransform(juce::Graphics &g, const juce::AffineTransform &toComponent) override;

    jbox *getBox() const { return box; }
    // Drops over the box go to the box, with its canvas's view (canvasdrop.cpp).
    void *getDropTarget() override;
    void *getDropView() override;

    // Re-reads the presentation rectangle (a `presentation_rect` notice).
    void updatePresentationRect();

    // ---- hover and iolets ----
    void showHint(bool show);
    bool mouseOver = false;
    int highlightedInlet = -1;
    int highlightedOutlet = -1;
    juce::String getTooltip() override;

    // ---- text editing (textfieldedit.cpp holds the editor) ----
    // Begins editing the box's text (allowed in a locked view, for a field
    // that edits in unlocked views, or under auto-lock when unselected);
    // a non-empty text replaces the text as if typed.
    bool beginTextEditing(const char *text);
    bool beginTextEditing(const juce::KeyPress &key);
    void endTextEditing();
    void setHighlightedRegion(long start, long end);
    bool hasEditableText() const;
    bool acceptsInspectorButton(const juce::MouseEvent &e) const;
    void showInletMenu();
    bool handlesDoubleClick() const;
    bool isEditingText() const { return editingText; }
    TextfieldComponent *getTextfieldComponent() const { return textfieldComponent.get(); }
    void setEditingTextFlag(bool on) { editingText = on; }

    // ---- drawing layers ----
    // A named layer of the box: the image the box draws into; `create` makes
    // it when missing. Null when missing and not created.
    juce::Image *getLayer(const std::string &name, bool create);
    long invalidateLayer(const std::string &name);
    long removeLayer(const std::string &name);
    void invalidateAllLayers();
    void invalidateBoxLayers() { invalidateAllLayers(); }
    size_t numLayers() const { return layers.size(); }
    // Whether the box's own layer `name` (the background or the frame) is
    // invalid and not yet drawn straight into the view since it became so;
    // marks it drawn. Such a layer is drawn straight into the view, and into
    // its image only when painted again unchanged.
    bool firstDrawOfBoxLayer(symbol *name);

    // ---- a component the box displays inside itself ----
    void setContainedComponent(juce::Component *c);
    juce::Component *getContainedComponent() const { return contained.getComponent(); }
    void forgetContainedComponent();

    // ---- progress ----
    void startProgress(double value);
    void stopProgress();
    bool progressShown() const { return progressOn; }
    double progressValue() const { return progress; }
    // The progress bar over the box (boxpaint.cpp): it watches *value (0..1);
    // a second start while one is shown changes nothing.
    void showProgressBar(double *value);
    void hideProgressBar();
    juce::ProgressBar *getProgressBar() const { return progressBar.get(); }
    std::unique_ptr<juce::ProgressBar> progressBar;
    // The contained component's own click settings, remembered when it was
    // set: restored while locked (or during an unlocked interaction), off
    // while unlocked (boxpaint.cpp).
    void rememberContainedClicks();
    void applyContainedClicks(bool locked);
    bool containedTookClicks = false, containedChildrenTookClicks = false;
    // The child of the contained component that an unlocked interaction's
    // press went to (boxinteract.cpp), and the cursor saved meanwhile.
    juce::Component::SafePointer<juce::Component> interactionChild;
    juce::MouseCursor savedCursor;
    bool unlockedInteractionStarted = false;
    // A Ctrl+Shift drag moving the contents of a box that shows a view.
    bool viewContentsDrag = false;
    void endUnlockedInteraction();
    // The box answers non-zero to `unlockedinteraction_continuousfocus`.
    bool continuousFocus();

    // ---- painting (boxpaint.cpp) ----
    // The view's lock (or presentation) changed: focus wishes, cached layers,
    // the box's `patcherview_notify_locked`.
    void setLocked(bool locked);
    // A move or resize re-routes the cords of the box in this view.
    void moved() override;
    void resized() override;
    // Fits the contained component and the progress bar inside the margin and
    // re-routes the box's cords (both of moved and resized).
    void placeInsideAndCords();
    // The box's own rectangle in this view (presentation or patching), without
    // the margin that getCanvasRect adds on every side.
    void getBoxRect(double &x, double &y, double &width, double &height) const;
    // The margin between the component's edge and the box: round(7 * zoom) pixels.
    int marginPixels() const;
    void paintOverChildrenWithTransform(juce::Graphics &g, const juce::AffineTransform &toComponent) override;
    // Border, inlets, outlets and the presentation frame, in box coordinates.
    void paintInletsAndOutlets(jgraphics *g, const jboxdrawparams &params, double w, double h);
    // Whether the view's auto-lock applies to this box (unselected in an
    // unlocked view with `autolockunselected` on).
    bool autoLockApplies() const;
    // Repaints the inside of the box: inset by d canvas units plus the margin.
    void repaintInset(double d);
    // Box `paint` calls made by box components since the process started.
    static long paintCount();
    bool frameHover = false;       // set by mouse moves with Shift held (or on the pass-through zone)
    bool inspectorShown = false;   // the canvas shows its inspector button for this box
    jrgba cachedBg{0, 0, 0, 0}, cachedFrame{0, 0, 0, 0};
    double cachedBgRadius = -1, cachedFrameWidth = -1, cachedFrameRadius = -1;

    // ---- interaction (boxinteract.cpp) ----
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) override;
    // Whether a double click reaches the box object (boxinteract.cpp).
    bool boxGetsDoubleClick(const juce::MouseEvent &e);
    // The pointer is over the component where it hits the box or an iolet.
    bool hitTest(int x, int y) override;
    bool keyPressed(const juce::KeyPress &key) override;
    bool keyStateChanged(bool isKeyDown) override;
    void focusLost(FocusChangeType cause) override;
    // Focus entering or leaving the box (or a child): `focusgained` and
    // `focuslost` to the box while the box object gets events.
    void focusOfChildComponentChanged(FocusChangeType cause) override;
    // With lost true and `focusgained` sent, sends `focuslost`; with lost
    // false, under auto-lock and holding the focus, sends `focusgained`.
    void sendFocusMessage(bool lost);
    bool focusMessageSent = false;
    // Reports moves and visibility of the component to a box object that
    // implements `boxscreenrectchanged` or `boxvisibilitychanged`.
    void attachMovementWatcher();
    std::unique_ptr<juce::ComponentMovementWatcher> movementWatcher;
    // Whether the canvas lets the box object have mouse and key events: in a
    // locked view, under auto-lock, or while the box runs an unlocked interaction.
    bool boxGetsEvents() const;
    // The key filter the text field asks for every key: the box's `keyfilter`
    // may change key, modifiers and character; false swallows the key.
    bool filterKey(juce::KeyPress &key);
    // The point of an event in canvas units relative to the box's top-left.
    juce::Point<double> boxPoint(const juce::MouseEvent &e) const;
    // A pointer: source type (1 mouse, 2 touch, 3 pen) and source index.
    struct PointerId {
        int type, index;
        bool operator==(const PointerId &o) const { return type == o.type && index == o.index; }
    };
    std::vector<PointerId> trackedPointers;
    bool gestureBegun = false;
    juce::Point<int> lastDragPosition, pressPosition;
    juce::Point<float> pressScreenPosition;

    // ---- box layers (boxlayers.cpp): `boxlayer` objects by name ----
    void *boxLayerObject(symbol *name, bool create);
    long invalidateBoxLayer(symbol *name);
    long invalidateAllBoxLayers();
    long removeBoxLayer(symbol *name);
    void freeBoxLayers();
    hashtab *layerTable = nullptr;

    // How many grow boxes the canvas keeps for this box, so that a box without
    // any is passed over without looking through the canvas's list.
    int growBoxCount = 0;

private:
    jbox *box;
    std::map<std::string, std::unique_ptr<juce::Image>> layers;
    juce::Component::SafePointer<juce::Component> contained;
    bool editingText = false;
    std::unique_ptr<TextfieldComponent> textfieldComponent;
    bool progressOn = false;
    double progress = 0;
};

// A box component hosting a patcher view (a box that shows another patcher,
// its `viewvisibility` on). The hosted view draws itself and takes the
// clicks; in a locked view a `clickthrough` box lets a click on an empty part
// of the hosted patcher reach what lies behind (viewholder.cpp).
class ViewHolderBoxComponent : public BoxComponent {
public:
    ViewHolderBoxComponent(PatcherComponent *canvas, jbox *box);
    bool hitTest(int x, int y) override;
    void paintWithTransform(juce::Graphics &g, const juce::AffineTransform &toComponent) override;
    void paintOverChildrenWithTransform(juce::Graphics &g, const juce::AffineTransform &toComponent) override;
    // Whether a box shows a view (its `viewvisibility` on).
    static bool showsView(jbox *box);
    // The canvas of the hosted view, when one is among the children.
    PatcherComponent *hostedCanvas() const;
};

}  // namespace kiv::views
