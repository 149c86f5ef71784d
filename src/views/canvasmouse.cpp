// The mouse on the empty part of an unlocked canvas: cords being drawn follow
// it and a press completes or drops them; a press on a cord selects it (Ctrl
// removes the corner pressed, a drag of an inner segment moves it); a drag at
// the edge of the window-size frame resizes the patcher's initial window; a
// Shift+Ctrl drag pans the view (locked too); any other drag draws the lasso;
// a quick double click makes a new object box.
// One gesture at a time, followed only from the pointer that began it.
// Main thread only.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "app/appcommands.h"
#include "app/preferences.h"
#include "boxes/undo.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attrstate.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/jpopupmenu.h"
#include "kiv/kiv.h"
#include "os/menu.h"
#include "patcher/model.h"
#include "shell/shell_internal.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/canvashelpers.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patchlinecomponent.h"
#include "views/patcherview.h"

namespace kiv::views {

namespace {

void *controller_of(PatcherComponent *c) {
    return c->getPatcher() ? jpatcher_get_controller(c->getPatcher()) : nullptr;
}

void notify_view(PatcherComponent *c, const char *msg) {
    if (void *v = c->getView(); v && object_is_valid(v)) object_notify(v, gensym(msg), nullptr);
}

// Under this time a press still counts towards a double click that makes a box.
constexpr int k_new_object_press_ms = 400;

// The label of a command of the interface, or the text given.
const char *command_label(const char *name, const char *fallback) {
    t_command *c = jcommand_lookup(gensym(name));
    return c && c->label && c->label->name[0] ? c->label->name : fallback;
}

// Item ids of the canvas menu's "Paste From" entries start here.
constexpr long k_pastefrom_first = 1000;

// Adds a popup item per file item of a clippings menu (and a sub-menu per
// folder sub-menu), remembering which menu item each popup id stands for.
void add_clippings(t_jpopupmenu *popup, t_menu *menu, t_command *command, std::vector<long> &ids, int depth = 0) {
    if (!menu || !menu->items || depth > 16) return;
    for (t_jmenuitem *item : *menu->items) {
        if (item->submenu && item->command == command) {
            // The command's own sub-menu: its items come in at this level.
            add_clippings(popup, item->submenu, command, ids, depth + 1);
        } else if (item->submenu) {
            t_jpopupmenu *sub = jpopupmenu_create();
            if (!sub) continue;
            jpopupmenu_setstandardstyle(sub, 1, 0, 0);
            const size_t before = ids.size();
            add_clippings(sub, item->submenu, command, ids, depth + 1);
            // The popup keeps a copy of the sub-menu.
            jpopupmenu_addsubmenu(popup, item->submenu->title->name, sub, ids.size() == before ? 1 : 0);
            jpopupmenu_destroy(sub);
        } else if (item->kind == 1 && item->command == command) {
            os::MenuItem *native = os::menu_item(menu->native, item->position);
            if (!native) continue;
            ids.push_back(item->id);
            jpopupmenu_additem(popup, k_pastefrom_first + long(ids.size()) - 1,
                               os::menu_displaytext(native->text).c_str(), nullptr, 0, 0, nullptr);
        }
    }
}

// Pastes a clipping file into the patcher with its top-left corner at the
// canvas point, as one undoable step.
void paste_clipping(PatcherComponent *c, long id, juce::Point<int> screen) {
    char name[PATH_NAME_MAX] = "";
    short path = 0;
    if (!clippings_getfile("box", id, name, &path)) return;
    char full[PATH_SYSPATH_MAX] = "";
    if (path_toabsolutesystempath(path, name, full) != 0 || !full[0]) return;
    void *controller = controller_of(c);
    if (!controller) return;
    const auto at = c->getTransform()->canvasComponentToCanvas(c->getLocalPoint(nullptr, screen));
    jpatchercontroller_setpatcherview(controller, c->getView());
    jpatchercontroller_begintransaction(controller, "pastefile");
    jpatchercontroller_pastefile(controller, full, at.x, at.y);
    jpatchercontroller_endtransaction(controller);
    if (object_is_valid(controller)) jpatchercontroller_setpatcherview(controller, nullptr);
}

// The menu of a right click on the empty canvas of an unlocked view: paste
// at the mouse, the clippings and snippets to paste from (when there are
// any), select all. Items follow the commands' enabled state.
void canvas_menu(PatcherComponent *c, juce::Point<int> screen) {
    void *view = c->getView();
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu) return;
    jpopupmenu_setstandardstyle(menu, 1, 0, 0);
    const bool canPaste = view && object_commandenabled(view, gensym("paste"));
    const bool canSelect = view && object_commandenabled(view, gensym("selectall"));
    jpopupmenu_additem(menu, 1, command_label("paste", "Paste"), nullptr, 0, canPaste ? 0 : 1, nullptr);
    // "Paste From": the clippings menu the global object fills.
    std::vector<long> clippings;
    t_command *pastefrom = jcommand_lookup(gensym("pastefrom_box"));
    t_menu *context = jmenu_lookup(gensym("patchercontextmenu_box"));
    void *kiv = gensym("kiv")->thing;
    if (pastefrom && context && kiv && object_is_valid(kiv)) {
        jmenu_command_invalidate(gensym("pastefrom_box"), context, nullptr);
        if (t_jpopupmenu *sub = jpopupmenu_create()) {
            jpopupmenu_setstandardstyle(sub, 1, 0, 0);
            add_clippings(sub, context, pastefrom, clippings);
            if (!clippings.empty()) jpopupmenu_addsubmenu(menu, command_label("pastefrom_box", "Paste From"), sub, 0);
            jpopupmenu_destroy(sub);
        }
    }
    jpopupmenu_additem(menu, 2, command_label("selectall", "Select All"), nullptr, 0, canSelect ? 0 : 1, nullptr);
    juce::Component::SafePointer<PatcherComponent> alive(c);
    const long chosen = jpopupmenu_popup(menu, jgraphics_point{double(screen.x), double(screen.y)}, 0);
    jpopupmenu_destroy(menu);
    if (!alive) return;
    if (chosen == 1) c->paste(true);
    if (chosen == 2) c->selectAllBoxes();
    if (chosen >= k_pastefrom_first && chosen < k_pastefrom_first + long(clippings.size()))
        paste_clipping(c, clippings[size_t(chosen - k_pastefrom_first)], screen);
}

// The menu of a right click on a cord in an unlocked view: its watchpoint.
// A mode (watch, break, both, print) makes or changes the cord's watchpoint,
// Remove Watchpoint takes it away; each change is one undoable step of the
// patcher. The item of the current mode is ticked.
void cord_menu(PatcherComponent *c, jpatchline *cord, juce::Point<int> screen) {
    if (!cord || !object_is_valid(cord)) return;
    struct Mode {
        const char *label;
        long flags;
    };
    static const Mode modes[] = {{"Watch", 1}, {"Break", 2}, {"Watch and Break", 3}, {"Print", 5}};
    void *tap = jpatchline_get_wiretap(cord);
    const long current = tap && object_is_valid(tap) ? object_attr_getlong(tap, gensym("flags")) : 0;
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu) return;
    jpopupmenu_setstandardstyle(menu, 1, 0, 0);
    for (long i = 0; i < long(std::size(modes)); ++i)
        jpopupmenu_additem(menu, i + 1, symbol_tr(gensym(modes[i].label))->name, nullptr,
                           tap && current == modes[i].flags ? 1 : 0, 0, nullptr);
    jpopupmenu_addseparator(menu);
    jpopupmenu_additem(menu, 100, symbol_tr(gensym("Remove Watchpoint"))->name, nullptr, 0, tap ? 0 : 1, nullptr);
    juce::Component::SafePointer<PatcherComponent> alive(c);
    const long chosen = jpopupmenu_popup(menu, jgraphics_point{double(screen.x), double(screen.y)}, 0);
    jpopupmenu_destroy(menu);
    // The choice may come after the cord or the canvas went.
    if (!alive || !object_is_valid(cord) || !c->findPatchlineComponent(cord)) return;
    long number = 0, flags = 0;
    const char *step = nullptr;
    if (chosen >= 1 && chosen <= long(std::size(modes))) {
        flags = modes[chosen - 1].flags;
        tap = jpatchline_get_wiretap(cord);
        // A new watchpoint takes the first free number; a changed one keeps its own.
        number = tap && object_is_valid(tap) ? object_attr_getlong(tap, gensym("id")) : 0;
        step = tap ? "Modify Watchpoint" : "Add Watchpoint";
        if (tap && object_attr_getlong(tap, gensym("flags")) == flags) return;
    } else if (chosen == 100) {
        step = "Remove Watchpoint";
    } else {
        return;
    }
    atom info[2];
    atom_setlong(&info[0], number);
    atom_setlong(&info[1], flags);
    void *ctl = controller_of(c);
    if (!ctl) {
        object_attr_setvalueof(cord, gensym("wiretap_info"), 2, info);
        return;
    }
    atom target;
    atom_setobj(&target, cord);
    jpatchercontroller_begintransaction_key(ctl, symbol_tr(gensym(step)));
    jpatchercontroller_do_setattr(ctl, 1, &target, gensym("wiretap_info"), 0, 2, info);
    jpatchercontroller_endtransaction(ctl);
}

}  // namespace

void PatcherContentComponent::mouseEnter(const juce::MouseEvent &e) { mouseMove(e); }

void PatcherContentComponent::mouseMove(const juce::MouseEvent &e) {
    if (canvas && !canvas->inMouseGesture && canvas->isLocked() && canvas->isLockedEditing())
        canvas->showPatchlineDeleter(e);
    if (!canvas || canvas->inMouseGesture || e.source.isTouch() || canvas->isLocked()) return;
    UiEventScope scope(0, canvas->getView());
    const auto at = canvas->canvasComponentPoint(e);
    canvas->lastMouseX = at.x, canvas->lastMouseY = at.y;
    canvas->pushMousePoint(canvas->getTransform()->canvasComponentToCanvas(at).toFloat());
    canvas->inspectorButton.reset();
    if (!canvas->newPatchlines.empty()) {
        canvas->moveNewPatchlines(at);
        return;
    }
    int segment = 0;
    if (PatchlineComponent *cord = canvas->findPatchlineAt(e, &segment)) {
        canvas->setHoverTarget(5, cord, segment);
        canvas->tellListeners([this](PatcherComponentListener &l) { l.patchlineHovered(canvas); });
        return;
    }
    canvas->setHoverTarget(0, nullptr, 0);
    bool width = false, height = false, device = false;
    canvas->hitWindowRect(e, width, height, device);
    setMouseCursor(width && height ? juce::MouseCursor::BottomRightCornerResizeCursor
                   : width         ? juce::MouseCursor::RightEdgeResizeCursor
                   : height        ? juce::MouseCursor::BottomEdgeResizeCursor
                                   : juce::MouseCursor::NormalCursor);
}

void PatcherContentComponent::mouseDown(const juce::MouseEvent &e) {
    if (!canvas || canvas->inMouseGesture) return;
    UiEventScope scope(0, canvas->getView());
    PatcherComponent *c = canvas;
    const bool panKeys = e.mods.isShiftDown() && e.mods.isCtrlDown();
    if (c->isLocked()) {
        // A locked canvas follows the press only to pan with Shift+Ctrl.
        c->beginGesture(e, c);
        c->lockedAtMouseDown = true;
        if (panKeys) c->beginPan(e);
        return;
    }
    c->connectionCancelled = false;
    c->beginGesture(e, c);
    c->grabKeyboardFocus();
    const auto at = c->canvasComponentPoint(e);
    c->mouseDownX = c->lastMouseX = at.x;
    c->mouseDownY = c->lastMouseY = at.y;
    c->rightClickToggle = c->cordAddedOnPress = false;
    c->clearMouseHistory();
    c->pushMousePoint(c->getTransform()->canvasComponentToCanvas(at).toFloat());
    c->clickThroughBox = nullptr;
    c->mappingFocusBox = nullptr;
    c->lockedAtMouseDown = false;
    notify_view(c, "startdrag");

    if (!c->newPatchlines.empty()) {
        c->pressPoint = at;
        if (!e.mods.isCtrlDown() && (c->hoverKind == 2 || c->hoverKind == 3) &&
            dynamic_cast<BoxComponent *>(c->hoverTarget)) {
            c->completeNewPatchlines(e);
        } else if (c->segmentedCordDrag && !e.mods.isCtrlDown()) {
            c->insertCorner(at);
        } else {
            c->abandonNewPatchlines(true);
        }
        return;
    }
    int segment = 0;
    if (PatchlineComponent *cord = c->findPatchlineAt(e, &segment)) {
        c->pressPatchline(e, cord, segment);
        // A right click on a cord selects it and offers its menu.
        if (e.mods.isPopupMenu() && !e.mods.isShiftDown() && !e.mods.isCtrlDown()) {
            c->mouseMode = 0;
            c->endGesture();
            cord_menu(c, cord->getPatchline(), e.getScreenPosition());
        }
        return;
    }
    c->endEditing();
    if (e.mods.isPopupMenu()) {
        bool width = false, height = false, device = false;
        c->hitWindowRect(e, width, height, device);
        if (!width && !height) {
            c->endGesture();
            canvas_menu(c, e.getScreenPosition());
            return;
        }
    }
    if (!e.mods.isShiftDown() && !e.mods.isRightButtonDown()) {
        c->getSelectedBoxSet().deselectAll();
        c->doubleClickBox = nullptr;
        c->lastGroupMember = nullptr;
    }
    bool width = false, height = false, device = false;
    c->hitWindowRect(e, width, height, device);
    if (!width && !height) {
        if (panKeys) {
            c->beginPan(e);
            return;
        }
        if (!e.mods.isShiftDown() && !e.mods.isRightButtonDown()) c->getSelectedPatchlineSet().deselectAll();
        if (e.mods.isLeftButtonDown()) c->beginLasso(at);
        return;
    }
    c->windowWidthEdge = width, c->windowHeightEdge = height, c->deviceWidthMode = device;
    jpatcher *p = c->getPatcher();
    long n = 0;
    atom *av = nullptr;
    if (object_attr_getvalueof(p, gensym("openrect"), &n, &av) == KIV_ERR_NONE && n >= 4 && av)
        for (int i = 0; i < 4; i++) c->windowRectStart[i] = atom_getfloat(&av[i]);
    if (av) sysmem_freeptr(av);
    if (device) c->windowRectStart[2] = object_attr_getfloat(p, gensym("devicewidth"));
    if (void *ctl = controller_of(c)) {
        jpatchercontroller_begintransaction_key(
            ctl, gensym(device ? "Change Device Width" : "Change Initial Window Position"));
        c->gestureTransactionOpen = true;
    }
    c->tellListeners([c](PatcherComponentListener &l) { l.windowRectDragStarted(c); });
}

void PatcherContentComponent::mouseDrag(const juce::MouseEvent &e) {
    if (!canvas || !canvas->isGestureSource(e)) return;
    PatcherComponent *c = canvas;
    if (c->panGesture) {
        c->panBy(e);
        return;
    }
    if (c->isLocked() || object_attr_getlong(c->getView(), gensym("ismappingenabled"))) {
        if (c->lassoActive) c->endLasso();
        return;
    }
    UiEventScope scope(0, c->getView());
    c->inDrag = true;
    c->autoscroll(e);
    const auto at = c->canvasComponentPoint(e);
    if (at.x != c->lastMouseX || at.y != c->lastMouseY) {
        if (!c->newPatchlines.empty()) {
            c->moveNewPatchlines(at);
        } else if (c->segmentDragCord) {
            c->dragPatchlineSegment(at);
        } else if (c->getDraggedHandle() && !c->rerouting) {
            c->rerouteFromHandle(at);
        } else if (c->windowWidthEdge || c->windowHeightEdge) {
            const auto now = c->getTransform()->canvasComponentToCanvas(at);
            const auto down = c->getTransform()->canvasComponentToCanvas(juce::Point<int>(c->mouseDownX, c->mouseDownY));
            const double w = c->windowWidthEdge ? std::max(5.0, c->windowRectStart[2] + now.x - down.x)
                                                : c->windowRectStart[2];
            const double h = c->windowHeightEdge ? std::max(5.0, c->windowRectStart[3] + now.y - down.y)
                                                 : c->windowRectStart[3];
            // Through the controller, so that the whole drag is one undo step.
            if (void *ctl = controller_of(c)) {
                atom av[6];
                atom_setsym(&av[0], gensym(c->deviceWidthMode ? "devicewidth" : "openrect"));
                if (c->deviceWidthMode) {
                    atom_setlong(&av[1], 1);
                    atom_setfloat(&av[2], w);
                } else {
                    atom_setlong(&av[1], 4);
                    atom_setfloat(&av[2], c->windowRectStart[0]);
                    atom_setfloat(&av[3], c->windowRectStart[1]);
                    atom_setfloat(&av[4], w);
                    atom_setfloat(&av[5], h);
                }
                object_method_typed(ctl, gensym("setpatcherattr"), c->deviceWidthMode ? 3 : 6, av, nullptr);
            }
            c->tellListeners([c](PatcherComponentListener &l) { l.windowRectChanged(c); });
        } else if (c->lassoActive && c->mouseMode == 0) {
            c->lassoRect = juce::Rectangle<int>(c->lassoStart, at);
            c->lassoSelect(e.mods.isAltDown(), c->lassoRect, e.mods.isShiftDown());
            repaint();
        }
        c->lastMouseX = at.x, c->lastMouseY = at.y;
        c->pushMousePoint(c->getTransform()->canvasComponentToCanvas(at).toFloat());
    }
    c->inDrag = false;
}

void PatcherContentComponent::mouseUp(const juce::MouseEvent &e) {
    if (!canvas || !canvas->isGestureSource(e)) return;
    PatcherComponent *c = canvas;
    UiEventScope scope(0, c->getView());
    if (c->lockedAtMouseDown) {
        c->panGesture = c->lockedAtMouseDown = false;
        c->endGesture();
        return;
    }
    const bool lassoRan = c->lassoActive && !c->lassoRect.isEmpty();
    if (c->lassoActive) c->endLasso();
    if (!c->newPatchlines.empty()) {
        if (!c->segmentedCordDrag && !c->cordPressHandled) {
            const auto at = c->canvasComponentPoint(e);
            const bool moved = at.x != c->mouseDownX || at.y != c->mouseDownY;
            if (e.mods.isCtrlDown()) c->abandonNewPatchlines(true);
            else if (moved) c->completeNewPatchlines(e);
            c->endGesture();
            notify_view(c, "enddrag");
            return;
        }
    } else if (c->gestureTransactionOpen) {
        if (void *ctl = controller_of(c)) jpatchercontroller_endtransaction(ctl);
        c->gestureTransactionOpen = false;
    } else if (!lassoRan && !e.mods.isShiftDown() && !e.mods.isCtrlDown() && !e.mods.isAltDown() &&
               c->mouseMode == 0 && c->lastMouseMode == 0 && e.getNumberOfClicks() == 2 &&
               e.getLengthOfMousePress() < k_new_object_press_ms) {
        c->newObjectAtMouse(e);
    }
    if (!c->cordAddedOnPress && c->mouseMode == 5 && e.mods.isShiftDown())
        if (auto *cord = dynamic_cast<PatchlineComponent *>(c->pressedComponent.get()))
            c->getSelectedPatchlineSet().deselect(cord);
    if (c->mouseMode == 5) c->releasePressedPatchline();
    // A lasso drawn with Ctrl held frames what it took in a scaling frame.
    if (lassoRan && e.mods.isCtrlDown()) c->toggleScalingFrame();
    if (c->windowWidthEdge || c->windowHeightEdge) {
        c->windowWidthEdge = c->windowHeightEdge = false;
        c->tellListeners([c](PatcherComponentListener &l) { l.windowRectDragEnded(c); });
    }
    c->lastMouseMode = c->mouseMode;
    c->mouseMode = c->mouseZoneIndex = c->segmentDragIndex = 0;
    c->extentFrozen = c->cordAddedOnPress = c->panGesture = false;
    const bool segmentDragged = c->segmentDragCord != nullptr;
    c->segmentDragCord = nullptr;
    notify_view(c, "enddrag");
    if (segmentDragged) c->scheduleExtentUpdate();
    c->endGesture();
}

}  // namespace kiv::views
