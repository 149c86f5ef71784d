// Drops: the drag-and-drop target base (internal drags, files and text from
// other programs turned into messages to a kernel object) and what the canvas
// adds to it: the patcher as target, the drop point in canvas units with the
// view current in the patcher's controller, and guides removed at the end.
#include <cmath>
#include <cstring>

#include "boxes/undo.h"
#include "files/filetypes_internal.h"
#include "kernel/kernel.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "patcher/model.h"
#include "shell/cluewindow.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "os/utf8string.h"

namespace kiv::views {

namespace {

// Equal strings give the same symbol, so symbols can be compared by address, as add_file_item does
// with S("").
symbol *S(const char *s) { return gensym(s); }
// Widens a coordinate to a pointer-sized message argument. Going through intptr_t keeps the sign,
// so a point left of or above the origin survives the trip.
void *L(long v) { return reinterpret_cast<void *>(intptr_t(v)); }

// The order matters: null is ruled out first, then a stale object, and only then is the message
// looked up.
bool has(void *target, const char *msg) { return target && object_is_valid(target) && zgetfn(target, S(msg)); }

// The drag key of a list of files: their paths, one a line.
juce::String file_key(const juce::StringArray &files) { return files.joinIntoString("\n"); }

// A dragged file as an item: the path (its folder entered in the path table)
// with the role of its kind, else "folder" or "file".
void add_file_item(t_jdrag *d, const juce::String &path) {
    const juce::File f(path);
    char folder[PATH_NAME_MAX] = {0}, leaf[PATH_NAME_MAX] = {0};
    short id = 0;
    const std::string name = path.toStdString();
    // A path that would not fit the buffers with its closing zero is not split, so its folder
    // stays out of the path table; the item itself is still added below.
    if (name.size() < PATH_NAME_MAX && path_splitnames(name.c_str(), folder, leaf) == 0 && folder[0])
        path_frompathname(folder, &id, leaf);
    symbol *role = nullptr;
    // Folders are settled first, so that a folder whose name ends in a file suffix is not given
    // the role of that suffix.
    if (f.isDirectory()) {
        role = S("folder");
    } else if (filekind_getkind(name.c_str(), 0, &role) != 0 || !role || role == S("")) {
        // Kinds are registered by suffix and type: the type the suffix gives.
        uint32_t type = 0;
        // The first question, with type 0, found no role, so the kind is asked again with the
        // suffix's type. Only when that fails too, or gives an empty role, does the item become a
        // plain "file".
        if (!fileformat_typeofsuffix(name.c_str(), &type) || !type ||
            filekind_getkind(name.c_str(), type, &role) != 0 || !role || role == S(""))
            role = S("file");
    }
    if (void *item = jdrag_newfiledrag(S(name.c_str()), role)) jdrag_additem(d, item, 0);
}

}  // namespace

DragRecipient::~DragRecipient() { stopTimer(); }

// Starts a drag for the text and returns its description, by which the drag is found again later.
// "color:" with nothing but hex digits after it becomes a colour drag; other text, including
// "color:" followed by something else, goes whole into a URL drag.
juce::String DragRecipient::describeText(const juce::String &text) {
    if (text.startsWith("color:")) {
        const juce::String hex = text.substring(6).trim();
        if (hex.isNotEmpty() && hex.containsOnly("0123456789abcdefABCDEF")) {
            // The digits are read as alpha, red, green, blue from the top byte down:
            // "color:80ff0000" gives red 1.0, green 0, blue 0 and alpha 128/255, about 0.5. Of
            // more than eight digits only the last eight count.
            const auto argb = uint32_t(hex.getHexValue64());
            return kiv::utf8_string(jdrag_startcolordrag(((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0,
                                                               (argb & 0xff) / 255.0, ((argb >> 24) & 0xff) / 255.0,
                                                               S("")));
        }
    }
    return kiv::utf8_string(jdrag_starturldrag(text.toRawUTF8()));
}

// Lets the target fill in the actions of the drag. A target that refuses now may still answer
// "couldacceptdrag"; the drag is then of interest with possibly no action in it, the case for
// which enter() starts its timer.
bool DragRecipient::ask(t_jdrag *d) {
    void *target = getDropTarget();
    if (!d || !has(target, "acceptsdrag")) return false;
    void *view = getDropView();
    // Cleared before asking, because the number of actions later decides between "dragdrop" and
    // "dragfail", and leftovers from an earlier target would count.
    jdrag_clearactions(d);
    if (object_method(target, S("acceptsdrag"), d, view)) return true;
    return has(target, "couldacceptdrag") && object_method(target, S("couldacceptdrag"), d, view);
}

void DragRecipient::enter(t_jdrag *d, juce::Component *source, juce::Point<int> at) {
    void *target = getDropTarget();
    if (!d || !target || !object_is_valid(target)) return;
    object_method(target, S("dragenter"), d, getDropView(), source, L(at.x), L(at.y));
    if (jdrag_actioncount(d) == 0) {
        // Nothing offered yet: keep asking while the mouse rests (Alt may unlock the view).
        hoverDescription = kiv::utf8_string(jdrag_describe(d));
        // A timer tick brings no drag details, so the source is kept here beside the description.
        // The description, unlike a pointer to the drag, can be looked up again and found to be
        // gone.
        hoverSource = source;
        startTimer(500);
    }
}

// Reports the new position, and the target may set `again` to have its actions worked out afresh.
// The answer to that second "acceptsdrag" is not looked at, since the actions it leaves in the
// drag are what the drop goes by.
void DragRecipient::move(t_jdrag *d, juce::Component *source, juce::Point<int> at) {
    void *target = getDropTarget();
    if (!d || !target || !object_is_valid(target)) return;
    long again = 0;
    object_method(target, S("dragmove"), d, getDropView(), source, L(at.x), L(at.y), &again);
    if (again && has(target, "acceptsdrag")) {
        jdrag_clearactions(d);
        object_method(target, S("acceptsdrag"), d, getDropView());
    }
}

// The hover state and the clue text are cleared even when the drag or the target no longer exists;
// only the "dragexit" message depends on them.
void DragRecipient::leave(t_jdrag *d, juce::Component *source) {
    stopTimer();
    hoverDescription.clear();
    void *target = getDropTarget();
    if (d && target && object_is_valid(target)) object_method(target, S("dragexit"), d, getDropView(), source);
    jclue_settext(0, "", "");
}

// Repeats move() at the resting mouse, so the target can change its answer without a mouse event.
// It runs until leave() or a drop stops it, or until the description names no drag any more.
void DragRecipient::timerCallback() {
    t_jdrag *d = jdrag_fromdescription(hoverDescription.toRawUTF8());
    juce::Component *self = asComponent();
    if (!d || !self) {
        stopTimer();
        return;
    }
    // With a null source component the point is taken as a screen position and converted to this
    // component's coordinates.
    const juce::Point<int> at =
        self->getLocalPoint(nullptr, juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().toInt());
    move(d, hoverSource.getComponent(), at);
}

// ---- drags inside the program ----

bool DragRecipient::isInterestedInDragSource(const SourceDetails &details) {
    return ask(jdrag_fromdescription(details.description.toString().toRawUTF8()));
}

void DragRecipient::itemDragEnter(const SourceDetails &details) {
    enter(jdrag_fromdescription(details.description.toString().toRawUTF8()), details.sourceComponent.get(),
          details.localPosition);
}

void DragRecipient::itemDragMove(const SourceDetails &details) {
    t_jdrag *d = jdrag_fromdescription(details.description.toString().toRawUTF8());
    if (!d) return;
    // Copied because adjustDragPosition changes the point in place and the details are const.
    juce::Point<int> at = details.localPosition;
    adjustDragPosition(details, at);
    move(d, details.sourceComponent.get(), at);
}

void DragRecipient::itemDragExit(const SourceDetails &details) {
    leave(jdrag_fromdescription(details.description.toString().toRawUTF8()), details.sourceComponent.get());
}

// Expects details.localPosition in the units the target wants and `screen` in screen pixels. The
// two may differ in scale: the canvas passes a canvas point for the first.
void DragRecipient::dropItem(const SourceDetails &details, juce::Point<int> screen) {
    stopTimer();
    hoverDescription.clear();
    t_jdrag *d = jdrag_fromdescription(details.description.toString().toRawUTF8());
    void *target = getDropTarget();
    if (!d || !target || !object_is_valid(target)) return;
    if (jdrag_actioncount(d) > 0) {
        // Set before the message, so the target can read the screen position while it handles
        // "dragdrop".
        jdrag_setglobalcoords(d, screen.x, screen.y);
        object_method(target, S("dragdrop"), d, getDropView(), details.sourceComponent.get(),
                      L(details.localPosition.x), L(details.localPosition.y));
    } else {
        object_method(target, S("dragfail"), d, getDropView());
    }
}

void DragRecipient::itemDropped(const SourceDetails &details) {
    juce::Component *self = asComponent();
    dropItem(details, self ? self->localPointToGlobal(details.localPosition) : details.localPosition);
}

// ---- files from other programs ----

bool DragRecipient::isInterestedInFileDrag(const juce::StringArray &files) {
    if (files.isEmpty() || !has(getDropTarget(), "acceptsdrag")) return false;
    long isnew = 0;
    // The joined paths serve as the key: asking again with the same list finds the same drag with
    // isnew at 0, so its files are added only once.
    t_jdrag *d = jdrag_beginfordata(file_key(files).toRawUTF8(), &isnew);
    if (!d) return false;
    if (isnew)
        for (const juce::String &path : files) add_file_item(d, path);
    // Refused, the actions offered before stay.
    void *before = jdrag_takeactions(d);
    // ask() clears the actions, which is why they were taken out first. They are either freed here
    // or put back below, so each outcome disposes of them exactly once.
    if (ask(d)) {
        jdrag_freeactions(before);
        return true;
    }
    jdrag_putactions(d, before);
    return false;
}

// The drag begun in isInterestedInFileDrag is the current one, so the file list is not needed
// again. The source is null because no component of this program started the drag.
void DragRecipient::fileDragEnter(const juce::StringArray &, int x, int y) {
    enter(jdrag_get(), nullptr, {x, y});
}

void DragRecipient::fileDragMove(const juce::StringArray &, int x, int y) { move(jdrag_get(), nullptr, {x, y}); }

void DragRecipient::fileDragExit(const juce::StringArray &) { leave(jdrag_get(), nullptr); }

void DragRecipient::dropFiles(juce::Point<int> at, juce::Point<int> screen) {
    stopTimer();
    hoverDescription.clear();
    t_jdrag *d = jdrag_get();
    void *target = getDropTarget();
    if (!d || !target || !object_is_valid(target)) return;
    if (jdrag_actioncount(d) == 0) {
        object_method(target, S("dragfail"), d, getDropView());
        return;
    }
    jdrag_setglobalcoords(d, screen.x, screen.y);
    // A file the search finds in its own folder is named by its bare name.
    for (long i = 0, n = jdrag_itemcount(d); i < n; ++i) {
        void *item = jdrag_getobject(d, i);
        if (!item || !zgetfn(item, S("setname"))) continue;
        const std::string full = jdrag_getitemstring(d, i, 0, 0);
        char folder[PATH_NAME_MAX] = {0}, leaf[PATH_NAME_MAX] = {0}, rest[PATH_NAME_MAX] = {0};
        if (full.size() >= PATH_NAME_MAX || path_splitnames(full.c_str(), folder, leaf) != 0 || !leaf[0]) continue;
        short own = 0, found = 0;
        uint32_t type = 0;
        // Gives the path id of the file's own folder, to be compared with the folder in which the
        // search finds the name.
        if (path_frompathname(folder, &own, rest) != 0) continue;
        // The search gets a scratch copy to write to, and leaf stays as it was for "setname".
        char name[PATH_NAME_MAX];
        std::strncpy(name, leaf, sizeof name - 1);
        name[sizeof name - 1] = 0;
        // Finding the name is not enough. If x.wav was dragged from one folder and the search
        // meets another x.wav first, the ids differ and the item keeps its full path; the bare
        // name would lead to the wrong file.
        if (locatefile_extended(name, &found, &type, nullptr, 0) == 0 && found == own)
            object_method(item, S("setname"), S(leaf));
    }
    object_method(target, S("dragdrop"), d, getDropView(), nullptr, L(at.x), L(at.y));
    leave(d, nullptr);
}

void DragRecipient::filesDropped(const juce::StringArray &, int x, int y) {
    juce::Component *self = asComponent();
    dropFiles({x, y}, self ? self->localPointToGlobal(juce::Point<int>(x, y)) : juce::Point<int>(x, y));
}

// ---- text from other programs ----

bool DragRecipient::isInterestedInTextDrag(const juce::String &text) {
    // Kept for the enter, move, exit and drop calls that follow. They reuse the description, since
    // describing the text again would start another drag.
    textDescription = describeText(text);
    return isInterestedInDragSource(SourceDetails(textDescription, nullptr, {}));
}

void DragRecipient::textDragEnter(const juce::String &, int x, int y) {
    itemDragEnter(SourceDetails(textDescription, nullptr, {x, y}));
}

void DragRecipient::textDragMove(const juce::String &, int x, int y) {
    itemDragMove(SourceDetails(textDescription, nullptr, {x, y}));
}

void DragRecipient::textDragExit(const juce::String &) { itemDragExit(SourceDetails(textDescription, nullptr, {})); }

void DragRecipient::textDropped(const juce::String &, int x, int y) {
    itemDropped(SourceDetails(textDescription, nullptr, {x, y}));
}

// ---- boxes ----

void *BoxComponent::getDropTarget() { return box && object_is_valid(box) ? box : nullptr; }
void *BoxComponent::getDropView() { return getCanvas() ? getCanvas()->view : nullptr; }

// ---- the canvas ----

void *PatcherComponent::getDropTarget() { return patcher; }
void *PatcherComponent::getDropView() { return view; }

// Goes by way of the box layer, whose position takes in scrolling and layout, and then lets the
// transform turn that layer's pixels into canvas units. canvasToOwnPoint takes the same two steps
// backwards.
juce::Point<double> PatcherComponent::ownPointToCanvas(juce::Point<float> p) const {
    return transform->canvasComponentToCanvas(boxLayer->getLocalPoint(this, p));
}

juce::Point<int> PatcherComponent::canvasToOwnPoint(double x, double y) const {
    return getLocalPoint(boxLayer.get(), transform->canvasToCanvasComponent(x, y));
}

void PatcherComponent::itemDragExit(const SourceDetails &details) {
    DragRecipient::itemDragExit(details);
    removeAlignmentGuides();
}

void PatcherComponent::itemDropped(const SourceDetails &details) {
    juce::Point<int> point = details.localPosition;
    adjustDragPosition(details, point);
    // Taken from the pixel point, before the conversion to canvas units; a canvas point would give
    // a wrong screen position at any zoom but 1.
    const juce::Point<int> screen = localPointToGlobal(point);
    // A result of (-0.7, 12.9) reaches the target as (0, 12).
    const juce::Point<double> at = ownPointToCanvas(point.toFloat());
    // Truncated toward zero.
    SourceDetails inCanvas(details.description, details.sourceComponent.get(),
                           {int(std::trunc(at.x)), int(std::trunc(at.y))});
    void *c = patcher ? patcher->controller : nullptr;
    if (c) jpatchercontroller_setpatcherview(c, view);
    // Becomes null if the drop deletes this component. The controller is held in a local for the
    // same reason, so the lines after the drop read no member before `alive` is tested.
    juce::Component::SafePointer<PatcherComponent> alive(this);
    dropItem(inCanvas, screen);
    if (c && object_is_valid(c)) jpatchercontroller_setpatcherview(c, nullptr);
    // The drop may have closed the view.
    if (alive) removeAlignmentGuides();
}

// The target gets the canvas point, while the screen position comes from the original pixels. By
// the rounding below, 2.5 becomes 2 and 3.5 becomes 4.
void PatcherComponent::filesDropped(const juce::StringArray &, int x, int y) {
    const juce::Point<double> at = ownPointToCanvas(juce::Point<float>(float(x), float(y)));
    // Halves to even (the default rounding mode).
    dropFiles({int(std::nearbyint(at.x)), int(std::nearbyint(at.y))}, localPointToGlobal(juce::Point<int>(x, y)));
}

}  // namespace kiv::views
