// Toolbar menus: the drop-down label with its popup, the view zoom menu
// ("viewzoommenu") and the export target menu ("kolttargetmenu").
#include <cmath>
#include <cstring>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atomarray.h"
#include "kiv/kiv.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/attribute.h"
#include "app/preferences.h"
#include "shell/popupmenu.h"
#include "views/frame.h"
#include "views/toolbar.h"
#include "views/toolbarcontrols.h"
#include "views/viewinternal.h"
#include "os/utf8string.h"

namespace kiv::views {

namespace {

// The interned symbol for a name: equal text gives the same pointer, so the handlers below can
// compare message and attribute names with ==.
symbol *S(const char *s) { return gensym(s); }

// Goes from the view to its window ("getwind") and on to the object that window stands for
// ("getassoc"). A null or freed object on the way gives null. The answer itself is not tested
// here, so callers test it before they use it.
void *assoc_of_view(void *view) {
    if (!view || !object_is_valid(view)) return nullptr;
    void *window = object_method(view, S("getwind"));
    return window && object_is_valid(window) ? object_method(window, S("getassoc")) : nullptr;
}

// Rounds to the nearest whole percent: 0.666 gives 66.6 + 0.5 = 67.1, which is cut to "67%".
juce::String percent(double x) { return juce::String(int(std::trunc(x * 100 + 0.5))) + "%"; }

// The name of the attribute that an "attr_modified" notice carries as its data. Missing or freed
// data gives null, which equals none of the symbols the notify handlers test for.
symbol *attr_name(void *data) {
    return data && object_is_valid(data) ? static_cast<symbol *>(object_method(data, S("getname"))) : nullptr;
}

// Looked up through the symbol at each call and not kept, so a comparison with a notice's sender
// uses the object bound at that moment.
void *kivobj() {
    void *k = S("kiv")->thing;
    return k && object_is_valid(k) ? k : nullptr;
}

}  // namespace

// ---- BasicMenu -----------------------------------------------------------------------------------------

BasicMenu::BasicMenu(juce::Component *c, void *o, void *v) : ownerComponent(c), menuObject(o), view(v) {}

// Drops the items and the selection; emptyLabel stays and is what labelText() then shows.
void BasicMenu::clear() {
    items.clear();
    selected = -1;
}

void BasicMenu::addItem(const juce::String &text, double value) { items.push_back({text, value, false}); }

// Exact comparison, first match wins. Without a match the old selection stays and nothing is
// repainted; the caller decides what to show instead.
bool BasicMenu::selectByValue(double x) {
    for (size_t i = 0; i < items.size(); ++i)
        if (!items[i].separator && items[i].value == x) {
            selected = int(i);
            if (ownerComponent) ownerComponent->repaint();
            return true;
        }
    return false;
}

// Takes the index as it comes: selectedValue() and labelText() test the range when they read it,
// so an index outside the list shows emptyLabel.
void BasicMenu::selectIndex(int i) {
    selected = i;
    if (ownerComponent) ownerComponent->repaint();
}

double BasicMenu::selectedValue() const {
    return selected >= 0 && size_t(selected) < items.size() ? items[size_t(selected)].value : 0;
}

// A value the list offers selects its item. For another value, such as a zoom of 1.1, the
// selection is cleared and the given text ("110%") becomes the label.
void BasicMenu::setLabelForValue(double x, const juce::String &text) {
    if (selectByValue(x)) return;
    selected = -1;
    emptyLabel = text;
    if (ownerComponent) ownerComponent->repaint();
}

juce::String BasicMenu::labelText() const {
    return selected >= 0 && size_t(selected) < items.size() ? items[size_t(selected)].text : emptyLabel;
}

// Also sets textHeight, which popup() needs to place its list, so a menu is painted before it is
// opened.
void BasicMenu::draw(juce::Graphics &g, juce::Colour colour) {
    const juce::Font font(juce::Font::getDefaultSansSerifFontName(), 13.0f, juce::Font::bold);
    const int w = ownerComponent ? ownerComponent->getWidth() : 0, h = ownerComponent ? ownerComponent->getHeight() : 0;
    const juce::String text = labelText();
    g.setColour(colour);
    g.setFont(font);
    g.drawText(text, textInset, 0, w - 12, h, juce::Justification::centredLeft, ellipsis);
    textHeight = 13.0f;
    // In arrow mode 1 the arrow follows the end of the text; otherwise it sits 8 pixels in from
    // the right edge. Its tip points down at the baseline: for a height of 24, 12 - 6.5 + 9.1 =
    // 14.6, with the base 5 pixels higher.
    const float ax = arrowMode == 1 ? float(textInset + 8 + int(std::ceil(font.getStringWidthFloat(text))))
                                    : float(w - 8);
    const float ay = float(h) * 0.5f - textHeight * 0.5f + textHeight * 0.7f;
    juce::Path p;
    p.addTriangle(ax, ay, ax - 3, ay - 5, ax + 3, ay - 5);
    g.fillPath(p);
}

// Shows the items and waits for the choice. Item ids are index + 1 because an id of 0 means that
// the popup was dismissed.
void BasicMenu::popup(const juce::MouseEvent &e) {
    if (e.mods.isRightButtonDown() || !ownerComponent) return;
    void *assoc = assoc_of_view(view);
    juce::PopupMenu menu;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].separator)
            menu.addSeparator();
        else
            menu.addItem(int(i) + 1, items[i].text.removeCharacters("&"), true, int(i) == selected);
    }
    const juce::Point<int> s = ownerComponent->getScreenPosition();
    const int w = ownerComponent->getWidth(), h = ownerComponent->getHeight();
    const juce::Rectangle<int> target(s.x + 10, juce::roundToInt(s.y + h / 2 - textHeight * 0.5), w - 10,
                                      juce::roundToInt(textHeight));
    // The popup runs while other events are handled, so the component, and this menu as a part of
    // it, may be deleted before it returns. No member may be read after it until this pointer has
    // been tested.
    juce::Component::SafePointer<juce::Component> alive(ownerComponent);
    const int id = kiv::shell::popup_show(menu, juce::PopupMenu::Options().withTargetScreenArea(target));
    if (!alive || id <= 0) return;
    // The object was fetched before the popup opened and may have been freed since, so it is
    // tested again before the menu object is attached to it.
    if (menuObject && assoc && object_is_valid(assoc)) object_attach_byptr_register(menuObject, assoc, S("nobox"));
    if (size_t(id - 1) < items.size()) {
        // Set before itemSelected(), whose overrides read the selection to learn what was chosen.
        // That call may in turn end the component, hence the second test before the repaint.
        selected = id - 1;
        itemSelected();
        if (alive) ownerComponent->repaint();
    }
}

// ---- toolbar menus -------------------------------------------------------------------------------------

ToolbarMenuComponent::ToolbarMenuComponent(PatcherToolbarItemComponent *h, void *o, t_jcontrol *d)
    : ToolbarControlComponent(h, o, d), BasicMenu(this, o, currentView()) {}

// The exit handling runs first because popup() does not return until the list is closed.
void ToolbarMenuComponent::mouseDown(const juce::MouseEvent &e) {
    mouseExit(e);
    popup(e);
}

void ToolbarMenuComponent::paint(juce::Graphics &g) {
    juce::Colour on, off;
    getStateColours(on, off);
    draw(g, off);
}

// The percentages divided by 100.0 give exactly the values selectByValue() compares with, for
// example 125 / 100.0 = 1.25. The menu starts at 100% until setZoom() brings the view's own zoom.
ToolbarViewZoomMenuComponent::ToolbarViewZoomMenuComponent(PatcherToolbarItemComponent *h, void *o, t_jcontrol *d)
    : ToolbarMenuComponent(h, o, d) {
    for (int pct : {25, 50, 75, 100, 125, 150, 200, 300, 400}) addItem(juce::String(pct) + "%", pct / 100.0);
    selectByValue(1.0);
}

void ToolbarViewZoomMenuComponent::setZoom(double x) { setLabelForValue(x, percent(x)); }

// Writes the chosen zoom to the window's object and nothing else. The stored zoom of the menu
// object follows when zoom_notify hears of the view's change.
void ToolbarViewZoomMenuComponent::itemSelected() {
    void *assoc = assoc_of_view(currentView());
    if (!assoc || !object_is_valid(assoc)) return;
    atom a;
    atom_setfloat(&a, selectedValue());
    object_attr_setvalueof(assoc, S("zoomfactor"), 1, &a);
}

// Asks the menu object for its targets, which kolt_targetlist answers. Item 0 means no target and
// target i becomes item i + 1 with value i + 2, an order that kolt_refresh_selection relies on.
// Without a list nothing is added, so the next paint asks again.
void ToolbarKOLTTargetMenuComponent::buildItems() {
    atomarray *list = nullptr;
    if (owner) object_method(owner, S("targetlist"), &list);
    if (!list) return;
    addItem(kiv::utf8_string(symbol_tr(S("no export target"))->name), 1);
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(list, &n, &av);
    for (long i = 0; i < n; ++i) {
        const char *text = "";
        if (av[i].tag == atomtype_sym)
            text = av[i].value.s->name;
        else if (av[i].tag == atomtype_obj && av[i].value.o && object_classname(av[i].value.o) == S("string"))
            text = string_getptr(static_cast<string *>(av[i].value.o));
        // An atom that is neither a symbol nor a string object still gets an item, which keeps
        // item and target indices in step.
        addItem(kiv::utf8_string(text), double(i + 2));
    }
    selectByValue(1);
}

// The items are built at the first paint and not in the constructor, so the target list is fetched
// only once the menu shows.
void ToolbarKOLTTargetMenuComponent::paint(juce::Graphics &g) {
    if (items.empty()) buildItems();
    ToolbarMenuComponent::paint(g);
}

// Sends the item's text, not its index, to kolt_setitem. The local string keeps the characters
// alive during the call.
void ToolbarKOLTTargetMenuComponent::itemSelected() {
    if (!owner || selected < 0 || size_t(selected) >= items.size()) return;
    const std::string text = items[size_t(selected)].text.toStdString();
    object_method(owner, S("setitem"), text.c_str());
}

// ---- the classes ---------------------------------------------------------------------------------------

namespace {

// view is the patcher view the object is attached to; it is not owned, and each change of it must
// detach the old view and attach the new one.
struct t_viewzoommenu {
    t_toolbarcontrol c;
    void *view;
    double zoom;
};

// targetPatcher is set only while the view's owner is a "koltpatcher". targets is fetched on
// demand and freed with this object.
struct t_kolttargetmenu {
    t_toolbarcontrol c;
    void *view;
    void *targetPatcher;
    atomarray *targets;
};

class_record *g_zoom = nullptr, *g_kolt = nullptr;

void *current_view(PatcherToolbarItemComponent *host) {
    PatcherFrameComponent *f = host && host->toolbar ? host->toolbar->frame : nullptr;
    return f ? f->getCurrentPatcherview() : nullptr;
}

void attach(void *client, void *x) {
    if (x && object_is_valid(x)) object_attach_byptr_register(client, x, S("nobox"));
}
void detach(void *client, void *x) {
    if (x && object_is_valid(x)) object_detach_byptr(client, x);
}

// Answers 0 when there is no usable view.
double zoom_of(void *view) {
    return view && object_is_valid(view) ? object_attr_getfloat(view, S("zoomfactor")) : 0;
}

// Attaches to two objects: the view, for changes of its zoom, and the kiv object, for changes of
// the active window. The component comes later, so zoom_notify must work while it is still null.
void *zoom_new(PatcherToolbarItemComponent *host, t_jcontrol *def) {
    auto *x = static_cast<t_viewzoommenu *>(object_alloc(g_zoom));
    if (!x) return nullptr;
    x->c.host = host;
    x->c.definition = def;
    x->c.component = nullptr;
    x->view = current_view(host);
    attach(x, x->view);
    x->zoom = zoom_of(x->view);
    attach(x, kivobj());
    return x;
}

void *zoom_createcomponent(t_viewzoommenu *x, juce::Component **out) {
    auto *c = new ToolbarViewZoomMenuComponent(x->c.host, x, x->c.definition);
    x->c.component = c;
    // Replaces the constructor's 100% with the zoom read from the view in zoom_new.
    c->setZoom(x->zoom);
    if (out) *out = c;
    return c;
}

// A change of zoom is read back from its sender. A change of the active window makes the menu look
// up its frame's current view again and move to it if it differs; a notice that no window is
// active is ignored.
void *zoom_notify(t_viewzoommenu *x, symbol *, symbol *msg, void *sender, void *data) {
    if (msg != S("attr_modified")) return nullptr;
    symbol *name = attr_name(data);
    auto *c = dynamic_cast<ToolbarViewZoomMenuComponent *>(x->c.component);
    if (name == S("zoomfactor")) {
        x->zoom = zoom_of(sender);
        if (c) c->setZoom(x->zoom);
    } else if (name == S("activewindow") && sender == kivobj() && object_attr_getobj(sender, S("activewindow"))) {
        void *v = current_view(x->c.host);
        if (v == x->view) return nullptr;
        detach(x, x->view);
        attach(x, v);
        x->view = v;
        x->zoom = zoom_of(v);
        if (c) c->setZoom(x->zoom);
    }
    return nullptr;
}

// Ends what the menu is attached to: the view, the kiv object and the window
// object a choice attached it to (the kernel drops freed clients as well).
void zoom_free(t_viewzoommenu *x) {
    detach(x, x->view);
    detach(x, kivobj());
    x->view = nullptr;
}

// Keeps the attachment to the target patcher in step with the view's owner. An unchanged owner
// returns at once and is not attached twice; an owner of another class only ends the old
// attachment.
void kolt_bind(t_kolttargetmenu *x, void *owner) {
    if (owner == x->targetPatcher) return;
    detach(x, x->targetPatcher);
    x->targetPatcher = nullptr;
    if (owner && object_is_valid(owner) && object_classname(owner) == S("koltpatcher")) {
        attach(x, owner);
        x->targetPatcher = owner;
    }
}

void *view_owner(void *view) {
    return view && object_is_valid(view) ? object_attr_getobj(view, S("owner")) : nullptr;
}

void *kolt_new(PatcherToolbarItemComponent *host, t_jcontrol *def) {
    auto *x = static_cast<t_kolttargetmenu *>(object_alloc(g_kolt));
    if (!x) return nullptr;
    x->c.host = host;
    x->c.definition = def;
    x->c.component = nullptr;
    x->view = current_view(host);
    attach(x, x->view);
    x->targetPatcher = nullptr;
    x->targets = nullptr;
    // targetPatcher must be null by now, since kolt_bind compares with it and detaches whatever it
    // holds.
    kolt_bind(x, view_owner(x->view));
    attach(x, kivobj());
    return x;
}

void *kolt_createcomponent(t_kolttargetmenu *x, juce::Component **out) {
    auto *c = new ToolbarKOLTTargetMenuComponent(x->c.host, x, x->c.definition);
    x->c.component = c;
    if (out) *out = c;
    return c;
}

// The owner is asked while no list is held; afterwards the stored list is answered. It stays the
// property of this object, so callers must not free it.
void *kolt_targetlist(t_kolttargetmenu *x, atomarray **out) {
    void *owner = view_owner(x->view);
    if (!x->targets && owner && object_is_valid(owner)) object_method(owner, S("gettargets"), &x->targets);
    if (out) *out = x->targets;
    return x->targets;
}

// Finds the "remotetarget" name among the targets by text. With targets A, B, C and B current,
// index 1 selects item 2; no match leaves -1, which selects item 0, the entry for no target. The
// field is set directly, so itemSelected() does not run and nothing is sent back.
void kolt_refresh_selection(t_kolttargetmenu *x) {
    auto *c = dynamic_cast<ToolbarKOLTTargetMenuComponent *>(x->c.component);
    if (!c) return;
    void *owner = view_owner(x->view);
    symbol *current = owner ? object_attr_getsym(owner, S("remotetarget")) : nullptr;
    long index = -1;
    if (current && x->targets) {
        long n = 0;
        atom *av = nullptr;
        atomarray_getatoms(x->targets, &n, &av);
        for (long i = 0; i < n && index < 0; ++i) {
            const char *text = av[i].tag == atomtype_sym ? av[i].value.s->name
                               : (av[i].tag == atomtype_obj && av[i].value.o &&
                                  object_classname(av[i].value.o) == S("string"))
                                   ? string_getptr(static_cast<string *>(av[i].value.o))
                                   : nullptr;
            if (text && std::strcmp(text, current->name) == 0) index = i;
        }
    }
    c->selected = int(index + 1);
    c->repaint();
}

// Follows three attributes: the target name moves the selection, a new owner of the view is bound
// again, and a new active window moves the object to its frame's current view and that view's
// owner.
void *kolt_notify(t_kolttargetmenu *x, symbol *, symbol *msg, void *sender, void *data) {
    if (msg != S("attr_modified")) return nullptr;
    symbol *name = attr_name(data);
    if (name == S("remotetarget")) {
        kolt_refresh_selection(x);
    } else if (name == S("owner") && sender == x->view) {
        kolt_bind(x, view_owner(x->view));
    } else if (name == S("activewindow") && sender == kivobj() && object_attr_getobj(sender, S("activewindow"))) {
        void *v = current_view(x->c.host);
        if (v == x->view) return nullptr;
        detach(x, x->view);
        x->view = v;
        attach(x, v);
        kolt_bind(x, view_owner(v));
    }
    return nullptr;
}

// Hands the name to the view's owner as a typed "koltremote" message with one symbol. A view
// without a usable owner gives a warning instead.
void *kolt_setitem(t_kolttargetmenu *x, const char *text) {
    void *owner = view_owner(x->view);
    atom a;
    atom_setsym(&a, S(text ? text : ""));
    if (!owner || !object_is_valid(owner)) {
        post_warning("method %s called on invalid object", "koltremote");
        return nullptr;
    }
    object_method_typed(owner, S("koltremote"), 1, &a, nullptr);
    return nullptr;
}

void kolt_free(t_kolttargetmenu *x) {
    detach(x, x->targetPatcher);
    detach(x, x->view);
    detach(x, kivobj());
    // The owner supplied this list, but it belongs to the menu object once received.
    if (x->targets) object_free(x->targets);
    x->targets = nullptr;
}

}  // namespace

// Runs once: g_zoom tells that both classes are registered. The messages have type "cant", so they
// are direct calls and their senders must pass exactly the arguments the handlers declare.
void toolbar_menus_init() {
    if (g_zoom) return;
    const long C = atomtype_cant;
    g_zoom = class_new("viewzoommenu", as_method(&zoom_new), as_method(&zoom_free), long(sizeof(t_viewzoommenu)),
                       nullptr, C, 0);
    class_addmethod(g_zoom, as_method(&zoom_createcomponent), "createcomponent", C, 0);
    class_addmethod(g_zoom, as_method(&zoom_notify), "notify", C, 0);
    class_register(S("nobox"), g_zoom);
    g_kolt = class_new("kolttargetmenu", as_method(&kolt_new), as_method(&kolt_free), long(sizeof(t_kolttargetmenu)),
                       nullptr, C, 0);
    class_addmethod(g_kolt, as_method(&kolt_createcomponent), "createcomponent", C, 0);
    class_addmethod(g_kolt, as_method(&kolt_notify), "notify", C, 0);
    class_addmethod(g_kolt, as_method(&kolt_targetlist), "targetlist", C, 0);
    class_addmethod(g_kolt, as_method(&kolt_setitem), "setitem", C, 0);
    class_register(S("nobox"), g_kolt);
}

}  // namespace kiv::views
