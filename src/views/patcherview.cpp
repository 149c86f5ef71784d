// The patcher view object: its record, creation and freeing, showing and
// hiding, activation, closing, the class-wide UI objects, and the count of
// live views. Messages and attributes are registered in viewclass.cpp.
#include "shell/idlewake.h"
#include "views/patcherview.h"

#include <algorithm>
#include <atomic>

#include <unistd.h>

#include "app/eventhandler.h"
#include "app/kivmessages.h"
#include "app/maintenance.h"
#include "app/workspace.h"
#include "console/content.h"
#include "graphics/graphics.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "patcher/boxqueries.h"
#include "patcher/model.h"
#include "patcher/patcherqueries.h"
#include "shell/lookandfeel.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/magnifier.h"
#include "views/canvas/patchercomponent.h"
#include "views/canvas/patcherviewport.h"
#include "views/canvas/patchlinecomponent.h"
#include "views/drawercontroller.h"
#include "views/viewgeometry.h"
#include "views/viewinternal.h"
#include "graphics/screenrect.h"

namespace kiv::views {

namespace {
long g_instances = 0;
}

long patcherview_instances() { return g_instances; }

static void count_instances(long delta) {
    g_instances += delta;
    kivdebug_setvalue(gensym("patcherview_instances"), "l", g_instances);
}

t_patcherview *as_view(void *x) {
    class_record *c = patcherview_class();
    if (!x || !c || !object_is_valid(x)) return nullptr;
    return object_classname(x) == gensym("patcherview") ? static_cast<t_patcherview *>(x) : nullptr;
}

t_patcherview *root_view(t_patcherview *v) {
    if (!v) return nullptr;
    if (v->holder && object_is_valid(v->holder) && object_attr_get(v->holder, gensym("assoc")))
        if (t_patcherview *r = as_view(object_attr_getobj(v->holder, gensym("assoc")))) return r;
    return v;
}

jpatcher *view_patcher(t_patcherview *v) { return v ? kiv::as_patcher(v->patcher) : nullptr; }

// ---- event contexts ----------------------------------------------------------------------------------------

namespace {
std::vector<EventContextListener *> &listeners() {
    static std::vector<EventContextListener *> list;
    return list;
}
std::unique_ptr<PatcherviewEventContextListener> g_context_listener;
std::unique_ptr<juce::TooltipWindow> g_tooltip;
// The process that made the tooltip window, and so owns the display connection.
pid_t g_tooltip_pid = 0;
bool g_ui_ready = false;
}  // namespace

void add_event_context_listener(EventContextListener *l) {
    if (l && std::find(listeners().begin(), listeners().end(), l) == listeners().end()) listeners().push_back(l);
}

void remove_event_context_listener(EventContextListener *l) {
    auto &list = listeners();
    list.erase(std::remove(list.begin(), list.end(), l), list.end());
}

void ui_event_begin(int type, void *object) {
    for (EventContextListener *l : listeners()) l->begin(type, object);
}

void ui_event_end() {
    auto &list = listeners();
    for (auto it = list.rbegin(); it != list.rend(); ++it) (*it)->end();
}

void PatcherviewEventContextListener::begin(int type, void *object) {
    int32_t variant = 0;
    switch (type) {
        case 0: variant = eventvariant_mouse; break;
        case 1: variant = eventvariant_keyboard; break;
        case 2: variant = eventvariant_command; break;
        case 3: variant = eventvariant_paint; break;
        case 4: variant = eventvariant_window; break;
        default: variant = eventvariant_none; break;
    }
    eventcontext_begin(eventkind_ui, variant, 0, object);
}

void PatcherviewEventContextListener::end() { eventcontext_end(); }

static void ui_free_task(void *) { patcherview_ui_free(); }

void patcherview_ui_init() {
    if (g_ui_ready) return;
    g_ui_ready = true;
    g_context_listener = std::make_unique<PatcherviewEventContextListener>();
    add_event_context_listener(g_context_listener.get());
    // The main thread's service messages run inside a UI event context too.
    eventhandler_hooks().ui_event_begin = [] { ui_event_begin(-1, nullptr); };
    eventhandler_hooks().ui_event_end = [] { ui_event_end(); };
    // Shutdown (the quit tasks) deletes what this made.
    quittask_install(as_method(&ui_free_task), nullptr);
    kivmessage_hooks().magnifier_toggle = &kiv::views::magnifier_toggle;
}

// The UI library's side, made when the first view is: the desktop (which asks
// the display), the interface's default font and the tooltip window. A
// process without the message thread's manager (kernel-level tools and tests)
// shows no views; one that never makes a view (the headless runs) never asks
// the display.
void patcherview_ui_desktop() {
    if (g_tooltip || !g_ui_ready || !juce::MessageManager::getInstanceWithoutCreating()) return;
    juce::Desktop::getInstance();
    kiv::shell::kiv_lookandfeel_install();  // menus, alerts and dialogs share the console's look
    g_tooltip = std::make_unique<juce::TooltipWindow>();
    g_tooltip_pid = getpid();
    // It polls the pointer only while the pointer moves over the program's windows.
    kiv::shell::tooltip_sleep_attach(g_tooltip.get());
}

void patcherview_ui_free() {
    if (!g_ui_ready) return;
    g_ui_ready = false;
    // A forked child shares the parent's display connection: deleting the
    // window there would talk on it and break the parent's replies, so the
    // child only lets go of it.
    if (g_tooltip && g_tooltip_pid != getpid())
        (void)g_tooltip.release();
    else if (g_tooltip)
        kiv::shell::tooltip_sleep_attach(nullptr);
    g_tooltip.reset();
    eventhandler_hooks().ui_event_begin = [] {};
    eventhandler_hooks().ui_event_end = [] {};
    remove_event_context_listener(g_context_listener.get());
    g_context_listener.reset();
    patcherLookAndFeelFree();
}

// ---- painting settings of the kiv object -----------------------------------------------------------------

namespace {
long g_max_deferred = -1;
bool g_font_fallback = true;
}  // namespace

void patcherview_setmaxdeferredpaintrects(long n) {
    post("Max of %ld paint rectangles will be deferred", n);
    juce::Desktop::getInstance();
    g_max_deferred = n;
}
long patcherview_getmaxdeferredpaintrects() { return g_max_deferred; }
void patcherview_enablefontfallback(long flag) {
    g_font_fallback = flag != 0;
    juce::Font::setFallbackFontName(g_font_fallback ? jfont_fallback_family() : juce::String());
}
bool patcherview_fontfallback() { return g_font_fallback; }

// ---- creation ------------------------------------------------------------------------------------------------

void build_components(t_patcherview *x) {
    jpatcher *p = view_patcher(x);
    if (!p || !x->canvas) return;
    // Placing each box would re-place the cords made so far: they are placed
    // once, each, when they are made after the boxes.
    {
        PatcherComponent::CordUpdatesHeld held(x->canvas);
        for (void *b : kiv::list_items(p->boxes)) x->canvas->addBoxComponent(b);
    }
    for (void *l : kiv::list_items(p->lines)) x->canvas->addPatchlineComponent(l);
    x->canvas->updateExtent();
    x->canvas->applyBackgroundLock();
}

namespace {

// A window's place that lies wholly off the displays (kept from another
// screen, or a file's) comes onto them, its size kept as far as they hold it.
juce::Rectangle<int> onto_displays(juce::Rectangle<int> b) {
    juce::Rectangle<int> area;
    for (auto &d : juce::Desktop::getInstance().getDisplays().displays)
        area = area.isEmpty() ? d.userArea : area.getUnion(d.userArea);
    if (area.isEmpty() || area.intersects(b) || b.getPosition().isOrigin()) return b;
    return b.constrainedWithin(area);
}

}  // namespace

void *patcherview_new(symbol *, long argc, atom *argv) {
    if (argc < 1 || !argv || argv[0].tag != atomtype_obj || !atom_getobj(&argv[0])) return nullptr;
    jpatcher *p = kiv::as_patcher(atom_getobj(&argv[0]));
    if (!p) return nullptr;
    // Components live on the UI's message thread only: a program or test
    // without one (a patcher loaded by the kernel alone) gets no view.
    auto *mm = juce::MessageManager::getInstanceWithoutCreating();
    if (!mm || !mm->isThisTheMessageThread()) return nullptr;
    patcherview_ui_desktop();
    symbol *kind = gensym("jwind");
    void *owner = nullptr;
    long restc = 0;
    atom *restv = nullptr;
    bool kind_given = false;
    if (argc >= 2) {
        if (argv[1].tag == atomtype_sym) {
            kind = atom_getsym(&argv[1]);
            kind_given = true;
            restc = argc - 2;
            restv = argv + 2;
        } else if (argv[1].tag == atomtype_obj) {
            owner = atom_getobj(&argv[1]);
        }
    }
    (void)kind_given;

    auto *x = static_cast<t_patcherview *>(object_alloc(patcherview_class()));
    if (!x) return nullptr;
    object_register(gensym("nobox"), symbol_unique(), x);
    object_attach_byptr(x, p);
    object_obex_store(x, gensym("#P"), p);

    x->patcher = p;
    x->owner = owner;
    x->locked = p->locked;
    x->presentation = p->presentation;
    x->enablehscroll = p->enablehscroll;
    x->enablevscroll = p->enablevscroll;
    x->listwindow = 1;
    x->grid = p->gridonopen;
    x->gridsnap = p->gridsnaponopen;
    x->snaptoobjects = p->objectsnaponopen;
    x->toolbarvisible = p->toolbarvisible;
    x->toolbarid = p->toolbarid ? p->toolbarid : gensym("");
    x->currentMatch = -1;

    x->canvas = new PatcherComponent(p, x);
    apply_scrollbar_flags(x);

    x->findQelem = qelem_new(x, as_method(&find_task));
    if (class_findbyname(gensym("nobox"), gensym("sysqelem")))
        x->commandUpdater = object_new(gensym("nobox"), gensym("sysqelem"), x, as_method(&command_refresh_task),
                                       nullptr, nullptr);

    x->drawercontroller = drawercontroller_new(x);
    x->autolockunselected = read_autolock_preference();
    x->operateselected = 1;

    rect r = screenrect_bounded(p->defrect, rect{0, 0, 0, 0});
    if (p->ishelpfile) {
        r.x = std::min(r.x, 100.0);
        r.y = std::min(r.y, 100.0);
    }
    juce::Rectangle<int> bounds(canvas_round(r.x), canvas_round(r.y), canvas_round(r.width),
                                canvas_round(r.height));
    bool jwind_plain = kind == gensym("jwind") && restc == 0;
    if (jwind_plain || kind == gensym("livewind")) bounds = onto_displays(bounds);
    x->canvas->setBounds(bounds);

    if (jwind_plain || kind == gensym("livewind")) {
        x->frame = new PatcherFrameComponent(x, x->canvas);
        juce::Rectangle<int> fb = x->frame->windowBoundsForContent(bounds);
        if (bounds.getPosition().isOrigin()) fb.setPosition(0, 0);
        x->frame->setBounds(fb);
    }

    void *holder = nullptr;
    if (kind == gensym("jwind") && restc > 0) {
        holder = restc >= 1 && restv[0].tag == atomtype_obj ? atom_getobj(&restv[0]) : nullptr;
        if (holder && !object_is_valid(holder)) holder = nullptr;
        x->ownsHolder = 0;
    } else if (kind != gensym("")) {
        std::vector<atom> args(size_t(restc + 1));
        atom_setobj(&args[0], x);
        for (long i = 0; i < restc; i++) args[size_t(i + 1)] = restv[i];
        class_record *hc = class_findbyname(gensym("nobox"), kind);
        if (hc) holder = object_new_typed(gensym("nobox"), kind, restc + 1, args.data());
        if (holder) {
            x->ownsHolder = 1;
            if (jpatcher_get_parentpatcher(p) && zgetfn(holder, gensym("retain"))) object_method(holder, gensym("retain"));
            object_obex_store(holder, gensym("#P"), p);
            seteventcontextparam(x, holder);
        }
    }
    x->holder = holder;
    linklist_append(p->views, x);

    build_components(x);
    x->canvas->layoutAndUpdate();

    count_instances(1);
    return x;
}

void patcherview_free(t_patcherview *x) {
    jpatcher *p = view_patcher(x);
    x->freeing = 1;
    view_hide(x);
    if (x->findQelem) qelem_free(x->findQelem);
    x->findQelem = nullptr;
    if (x->commandUpdater) object_free(x->commandUpdater);
    x->commandUpdater = nullptr;
    if (x->matches) sysmem_freeptr(x->matches);
    if (x->subpatcherMatches) sysmem_freeptr(x->subpatcherMatches);
    x->matches = x->subpatcherMatches = nullptr;
    for (void **slot : {&x->ownedObject1, &x->ownedObject2, &x->auxObject, &x->drawercontroller}) {
        if (*slot && object_is_valid(*slot)) object_free(*slot);
        *slot = nullptr;
    }
    delete x->ownedComponent;
    x->ownedComponent = nullptr;
    // The mouse listeners go before the canvas they listen to.
    free_mouse_listeners(x);
    if (x->canvas && x->canvas->getParentComponent()) x->canvas->getParentComponent()->removeChildComponent(x->canvas);
    delete x->canvas;
    x->canvas = nullptr;
    delete x->frame;
    x->frame = nullptr;
    if (p && !p->beingfreed && p->views) linklist_chuckobject(p->views, x);
    if (x->holder && x->ownsHolder && object_is_valid(x->holder)) object_free(x->holder);
    x->holder = nullptr;
    count_instances(-1);
    if (x->tempWindows) linklist_chuck(x->tempWindows);
    x->tempWindows = nullptr;
    if (p) object_detach_byptr(x, p);
    object_unregister(x);
}

void seteventcontextparam(t_patcherview *, void *window) {
    if (!window || !object_is_valid(window) || !zgetfn(window, gensym("getcomponentpeer"))) return;
    void *peer = nullptr;
    object_method(window, gensym("getcomponentpeer"), &peer);
    // The peer's event-context parameter: input arriving through it carries the window.
    if (peer) event_context_params()[peer] = window;
}

std::map<void *, void *> &event_context_params() {
    static std::map<void *, void *> table;
    return table;
}

// ---- showing and hiding -----------------------------------------------------------------------------------

void view_show(t_patcherview *x, long front) {
    jpatcher *p = view_patcher(x);
    if (!p) return;
    if (!x->visible) {
        x->visible = 1;
        std::atomic_ref<int32_t>(p->visibleviews).fetch_add(1);
    }
    for (void *item : kiv::list_items(p->boxes)) {
        jbox *b = kiv::as_box(item);
        if (!b) continue;
        // A box made while no view was visible lays its text out now.
        if (b->boxstate & JBOX_STATE_DEFERRED) {
            b->boxstate &= ~JBOX_STATE_DEFERRED;
            jbox_updatetextfield(b);
        }
        const char pending = std::atomic_ref<char>(b->redrawstate).load(std::memory_order_relaxed);
        if (pending != JBOX_REDRAW_NONE) {
            if (pending & JBOX_REDRAW_CONTENTS)
                jbox_redrawcontents(b);
            else
                jbox_redraw(b);
        }
    }
    juce::Component *focus = nullptr;
    if (x->holder && object_is_valid(x->holder)) {
        // Boxes made since the view was: size the content before its window shows
        // (resizing a shown component asks the window server whether it is minimised).
        if (x->canvas) x->canvas->updateExtent();
        if (!x->menuBarRoomMade && x->ownsHolder && x->frame) {
            x->menuBarRoomMade = 1;
            make_room_for_menu_bar(x->holder, !(p->defrect.x == 0 && p->defrect.y == 0));
        }
        object_method(x->holder, gensym("vis"), reinterpret_cast<void *>(front));
        if (front == 1 && zgetfn(x->holder, gensym("getdefaultfocuscomponent")))
            object_method(x->holder, gensym("getdefaultfocuscomponent"), &focus);
    }
    if (x->owner && object_is_valid(x->owner) && zgetfn(x->owner, gensym("geticon"))) {
        void *icon = nullptr;
        object_method(x->owner, gensym("geticon"), &icon);
        (void)icon;  // No native window icons on this platform's windows yet.
    }
    for (void *item : kiv::list_items(p->boxes)) {
        void *obj = kiv::box_object(kiv::as_box(item));
        if (obj && zgetfn(obj, gensym("patcherview_vis"))) object_method(obj, gensym("patcherview_vis"), x);
    }
    if (x->canvas) x->canvas->updateExtent();

    if (x->holder && front == 1) {
        if (focus) {
            if (focus->isShowing()) focus->grabKeyboardFocus();
        } else {
            long answer = 1;
            if (zgetfn(x->holder, gensym("focusonvis")))
                answer = long(reinterpret_cast<intptr_t>(object_method(x->holder, gensym("focusonvis"))));
            // A holder that declines the focus skips only the focus step.
            if (answer != 0 && x->canvas) {
                x->canvas->endEditing();
                juce::Component *target = x->canvas;
                symbol *name = p->defaultfocusbox;
                if (name && name->name[0]) {
                    jbox *b = nullptr;
                    void *found = nullptr;
                    if (p->varnames && hashtab_lookup(p->varnames, name, &found) == KIV_ERR_NONE) b = kiv::as_box(found);
                    if (!b) b = jpatcher_getboxbyid(p, name);
                    if (b) {
                        if (BoxComponent *bc = x->canvas->findBoxComponent(b))
                            target = bc->getContainedComponent() ? bc->getContainedComponent() : bc;
                    }
                }
                // The canvas checks that its content is showing itself.
                if (target == x->canvas)
                    x->canvas->grabKeyboardFocus();
                else if (target->isShowing())
                    target->grabKeyboardFocus();
            }
        }
    }
    notify_attr(x, gensym("visible"));
    if (void *console = kivwindow_content_object()) object_attach_byptr(x, console);
    object_method(p, gensym("notifykivworkspacechange"));
    schedule_command_refresh(x);
}

void view_hide(t_patcherview *x) {
    jpatcher *p = view_patcher(x);
    if (x->auxObject && object_is_valid(x->auxObject)) object_free(x->auxObject);
    x->auxObject = nullptr;
    if (!x->visible || !p) return;
    view_store_toolbar_pins(x);
    if (object_attr_getlong(p, gensym("numwindowviews")) == 1) {
        rect r{};
        if (view_save_rect(x, &r)) p->defrect = r;
    }
    if (x->owner && object_is_valid(x->owner) && zgetfn(x->owner, gensym("patcherview_invis")))
        object_method(x->owner, gensym("patcherview_invis"), x);
    if (!x->recreatingWindow) {
        bool livewind = x->holder && object_is_valid(x->holder) && object_classname(x->holder) == gensym("livewind");
        if (!livewind) object_method(p, gensym("closebang"));
    }
    x->visible = 0;
    std::atomic_ref<int32_t>(p->visibleviews).fetch_sub(1);
    if (x->holder && x->ownsHolder && object_is_valid(x->holder)) {
        juce::Component *outer = x->canvas;
        while (outer && outer->getParentComponent()) outer = outer->getParentComponent();
        juce::Rectangle<int> screen = outer ? outer->getScreenBounds() : juce::Rectangle<int>();
        object_method(x->holder, gensym("invis"), reinterpret_cast<void *>(long(x->freeing)));
        if (outer && !outer->isOnDesktop() && outer->getParentComponent() == nullptr) outer->setBounds(screen);
    }
    for (void *item : kiv::list_items(p->boxes)) {
        void *obj = kiv::box_object(kiv::as_box(item));
        if (obj && zgetfn(obj, gensym("patcherview_invis"))) object_method(obj, gensym("patcherview_invis"), x);
    }
    notify_attr(x, gensym("visible"));
    if (x->tempWindows) linklist_chuck(x->tempWindows);
    x->tempWindows = nullptr;
    if (void *console = kivwindow_content_object()) object_detach_byptr(x, console);
    object_method(p, gensym("notifykivworkspacechange"));
}

// The menu bar of this platform's windows lies inside the window, above its
// frame; the window grows by the bar's height (upwards when the patcher gave
// its place), so that the canvas keeps the place and size the patcher saved.
void make_room_for_menu_bar(void *holder, bool placed) {
    juce::Component *window = nullptr;
    if (!zgetfn(holder, gensym("getcomponent"))) return;
    object_method(holder, gensym("getcomponent"), &window);
    auto *w = dynamic_cast<juce::DocumentWindow *>(window);
    if (!w || !w->getMenuBarComponent()) return;
    const int bar = w->getLookAndFeel().getDefaultMenuBarHeight();
    juce::Rectangle<int> b = w->getBounds();
    b.setHeight(b.getHeight() + bar);
    // Not above the top of the screen it is on: there it grows downwards.
    int top = b.getY() - bar;
    if (const juce::Displays::Display *d = juce::Desktop::getInstance().getDisplays().getDisplayForRect(b))
        top = std::max(top, d->userArea.getY());
    if (placed) b.setY(std::min(b.getY(), top));
    w->setBounds(b);
}

bool get_save_rect(t_patcherview *x, rect *r) {
    if (!x->canvas || !r) return false;
    juce::Rectangle<int> b = x->canvas->getScreenBounds();
    if (!x->canvas->isShowing()) b = x->canvas->getBounds();
    *r = rect{double(b.getX()), double(b.getY()), double(b.getWidth()), double(b.getHeight())};
    return true;
}

// ---- activation, presentation, closing -------------------------------------------------------------------

// True when v is shown in the sidebar of another view of its window.
bool in_sidebar(t_patcherview *v) {
    t_patcherview *root = root_view(v);
    void *dc = root && root != v ? root->drawercontroller : nullptr;
    return dc && object_is_valid(dc) && object_attr_getobj(dc, gensym("activeview")) == v;
}

void view_activate(t_patcherview *x, long value) {
    bool on = value != 0;
    if (bool(x->active) == on) return;
    jpatcher *p = view_patcher(x);
    // The window's commands stay with its patcher while a sidebar view has
    // the focus: the sidebar's view never becomes the command target.
    if (on && x->holder && object_is_valid(x->holder) && !in_sidebar(x)) {
        void *target = object_attr_getobj(x->holder, gensym("commandtarget"));
        if (target && target != x && as_view(target)) object_method(target, gensym("activate"), reinterpret_cast<void *>(0L));
        object_attr_setobj(x->holder, gensym("commandtarget"), x);
    }
    x->active = on;
    if (x->canvas) x->canvas->setActive(on);
    if (x->skipActiveNotify) {
        x->skipActiveNotify = 0;
    } else if (!x->freeing && p) {
        for (void *item : kiv::list_items(p->boxes)) {
            void *obj = kiv::box_object(kiv::as_box(item));
            if (obj && object_classname(obj) == gensym("active") && zgetfn(obj, gensym("int")))
                object_method(obj, gensym("int"), reinterpret_cast<void *>(long(on)));
        }
    }
}

void view_set_presentation(t_patcherview *x, long value) {
    x->presentation = value != 0;
    if (x->canvas) x->canvas->applyViewMode(true);
    notify_attr(x, gensym("title"));
    if (jpatcher *p = view_patcher(x)) object_method(p, gensym("notifykivworkspacechange"));
    schedule_command_refresh(x);
}

void view_close(t_patcherview *x) {
    jpatcher *p = view_patcher(x);
    if (!p) return;
    long n = object_attr_getlong(p, gensym("numviews"));
    x->freeing = 1;
    bool last = n == 1;
    bool embedded = p->box || p->assoc || x->owner;
    if (last && embedded && p->editedabstraction) last = false;
    if (last) kivworkspace_get();
    view_hide(x);
    if (last)
        object_free(p);
    else
        object_free(x);
}

void notify_attr(t_patcherview *x, symbol *name) {
    if (void *attr = object_attr_get(x, name)) object_notify(x, gensym("attr_modified"), attr);
}

void schedule_command_refresh(t_patcherview *x) {
    x->commandRefreshes++;
    if (x->commandUpdater && object_is_valid(x->commandUpdater)) object_method(x->commandUpdater, gensym("set"));
}

long read_autolock_preference() {
    dictionary *d = simpleprefs_dictionary();
    if (!d) return 0;
    int64_t v = 0;
    if (dictionary_getlong(d, gensym("autolockunselected"), &v) != KIV_ERR_NONE) return 0;
    return v != 0;
}

void apply_scrollbar_flags(t_patcherview *x) {
    if (!x->canvas || !x->canvas->getViewport()) return;
    x->canvas->getViewport()->setScrollBarsShown(x->enablevscroll != 0, x->enablehscroll != 0);
}

}  // namespace kiv::views
