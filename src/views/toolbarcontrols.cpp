// Toolbar controls: the common component base and the search bar and title
// controls with their kernel classes.
#include "views/toolbarcontrols.h"

#include <cmath>
#include <cstring>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/registration.h"
#include "kiv/themes.h"
#include "shell/shell_internal.h"
#include "views/frame.h"
#include "views/toolbar.h"
#include "views/viewinternal.h"
#include "os/utf8string.h"

namespace kiv::views {

namespace {

symbol *S(const char *s) { return gensym(s); }

// A theme colour by name; a missing one is fully transparent.
juce::Colour theme_or_clear(const char *name) {
    // Only the on colour is used; off is there because jcolor_getcolor takes two arrays.
    double on[4] = {0, 0, 0, 0}, off[4];
    if (jcolor_getcolor(S(name), on, off) != 0) return juce::Colours::transparentBlack;
    // Colour channels truncate, so 0.5 gives int(127.5) = 127; the clamp keeps values outside 0..1
    // from wrapping round in the uint8.
    auto b = [](double v) { return juce::uint8(std::clamp(int(v * 255), 0, 255)); };
    const double a = on[3];
    // The factor 255.996 spreads alpha almost evenly over 256 steps: 0.5 gives 127 and 0.999 gives
    // 255. It stays below 256, so a value just under 1 cannot wrap to 0.
    const juce::uint8 alpha = a <= 0 ? 0 : a >= 1 ? 255 : juce::uint8(a * 255.996);
    return juce::Colour(b(on[0]), b(on[1]), b(on[2]), alpha);
}

// The object in the "owner" attribute of the frame's own view, or null.
void *frame_owner(PatcherToolbarItemComponent *host) {
    // Each link in the chain may be null, and the owner pointer is also checked with
    // object_is_valid before it is handed out, so callers need to test only for null.
    PatcherFrameComponent *f = host && host->toolbar ? host->toolbar->frame : nullptr;
    void *owner = f && f->view ? f->view->owner : nullptr;
    return owner && object_is_valid(owner) ? owner : nullptr;
}

// The owner's own "performsearch" function, or null.
method owner_search(void *owner) {
    if (!owner) return nullptr;
    // zgetfn can give back the method_false_fn placeholder instead of null; both count as "no such
    // method" here.
    method m = zgetfn(owner, S("performsearch"));
    return m && m != method_false_fn() ? m : nullptr;
}

// ---- the classes ----

class_record *g_searchbar = nullptr, *g_title = nullptr;

// Shared constructor body. The cast to t_toolbarcontrol works only if Record is that struct or has
// it as its very first member. The component stays null until "createcomponent" is called on the
// object.
template <class Record>
void *control_new(PatcherToolbarItemComponent *host, t_jcontrol *def, class_record *c) {
    auto *x = static_cast<Record *>(object_alloc(c));
    if (!x) return nullptr;
    auto *base = reinterpret_cast<t_toolbarcontrol *>(x);
    base->host = host;
    base->definition = def;
    base->component = nullptr;
    return x;
}

void *searchbar_new(PatcherToolbarItemComponent *host, t_jcontrol *def) {
    return control_new<t_toolbarcontrol>(host, def, g_searchbar);
}

// The kernel object x passes itself as the component's owner, so the messages sent by
// ToolbarSearchBarComponent::search come back to the searchbar_ methods below.
void *searchbar_createcomponent(t_toolbarcontrol *x, juce::Component **out) {
    auto *c = new ToolbarSearchBarComponent(x->host, x, x->definition);
    x->component = c;
    if (out) *out = c;
    return c;
}

// The frame owner's own "performsearch" takes precedence; without one the text goes to
// classname_openquery, where a null text becomes an empty query.
void *searchbar_performsearch(t_toolbarcontrol *x, const char *text) {
    void *owner = frame_owner(x->host);
    if (method m = owner_search(owner)) {
        reinterpret_cast<void *(*)(void *, const char *)>(m)(owner, text);
        return nullptr;
    }
    classname_openquery(text ? text : "");
    return nullptr;
}

// Answers through the two out parameters, either of which may be null. The target is null when the
// frame has no valid owner, which is what search(true) tests; fn may be null even with a target.
void *searchbar_wantslivesearch(t_toolbarcontrol *x, void **target, method *fn) {
    void *owner = frame_owner(x->host);
    if (target) *target = owner;
    if (fn) *fn = owner_search(owner);
    return nullptr;
}

// Inserts at the caret rather than replacing the whole field, so text outside the selection stays.
// Does nothing for a null text or before the component has been made.
void *searchbar_setsearchtext(t_toolbarcontrol *x, const char *text) {
    if (auto *c = dynamic_cast<ToolbarSearchBarComponent *>(x->component); c && text)
        c->field->getEditor().insertTextAtCaret(kiv::utf8_string(text));
    return nullptr;
}

// The common record must stay the first member: control_new and the generic toolbar code reach it
// by casting the object pointer.
struct t_toolbartitle {
    t_toolbarcontrol c;
    void *patcher;
    void *view;  // the view whose title it shows: a renamed patcher (Save As) changes it
};

void *title_new(PatcherToolbarItemComponent *host, t_jcontrol *def) {
    auto *x = static_cast<t_toolbartitle *>(control_new<t_toolbartitle>(host, def, g_title));
    if (x) x->patcher = x->view = nullptr;
    return x;
}

// Besides making the component, this subscribes x to the patcher and the view so that title_notify
// hears of title changes. Each pointer is stored only if its attach succeeded, so title_free
// detaches nothing that was never attached.
void *title_createcomponent(t_toolbartitle *x, juce::Component **out) {
    auto *c = new ToolbarTitleComponent(x->c.host, x, x->c.definition);
    x->c.component = c;
    if (out) *out = c;
    auto *v = as_view(c->currentView());
    void *p = v ? v->patcher : nullptr;
    if (p && object_is_valid(p) && object_attach_byptr(x, p) == KIV_ERR_NONE) x->patcher = p;
    if (v && object_attach_byptr(x, v) == KIV_ERR_NONE) x->view = v;
    return c;
}

void *title_notify(t_toolbartitle *x, symbol *, symbol *msg, void *sender, void *data) {
    // The view is going away: forgetting it here keeps title_free from touching it later.
    if (sender == x->view && msg == S("free")) {
        x->view = nullptr;
        return nullptr;
    }
    // Past this point data is the changed attribute object, which is asked for its name; only
    // "title" causes a repaint. The new text is not passed on, as paint reads it from the view
    // again.
    if (msg != S("attr_modified") || (sender != x->patcher && sender != x->view) || !data) return nullptr;
    symbol *name = static_cast<symbol *>(object_method(data, S("getname")));
    if (name == S("title") && x->c.component) x->c.component->repaint();
    return nullptr;
}

// An object that has already gone fails object_is_valid and is skipped, so the detach is sent only
// to live ones.
void title_free(t_toolbartitle *x) {
    if (x->patcher && object_is_valid(x->patcher)) object_detach_byptr(x, x->patcher);
    if (x->view && object_is_valid(x->view)) object_detach_byptr(x, x->view);
    x->patcher = x->view = nullptr;
}

}  // namespace

void toolbar_menus_init();

void toolbar_controls_init() {
    // Runs on each call, ahead of the guard; g_searchbar being set protects only the two
    // registrations below from being repeated.
    toolbar_menus_init();
    if (g_searchbar) return;
    symbol *nobox = S("nobox");
    // These methods take raw C pointers, including out parameters, so they are marked as not
    // callable with ordinary typed message arguments.
    const long C = atomtype_cant;
    g_searchbar = class_new("toolbarsearchbar", as_method(&searchbar_new), nullptr, long(sizeof(t_toolbarcontrol)),
                            nullptr, C, 0);
    class_addmethod(g_searchbar, as_method(&searchbar_createcomponent), "createcomponent", C, 0);
    class_addmethod(g_searchbar, as_method(&searchbar_performsearch), "performsearch", C, 0);
    class_addmethod(g_searchbar, as_method(&searchbar_wantslivesearch), "wantslivesearch", C, 0);
    class_addmethod(g_searchbar, as_method(&searchbar_setsearchtext), "setsearchtext", C, 0);
    class_register(nobox, g_searchbar);

    g_title = class_new("toolbartitle", as_method(&title_new), as_method(&title_free), long(sizeof(t_toolbartitle)),
                        nullptr, C, 0);
    class_addmethod(g_title, as_method(&title_createcomponent), "createcomponent", C, 0);
    class_addmethod(g_title, as_method(&title_notify), "notify", C, 0);
    class_register(nobox, g_title);
}

// An item whose definition has a menu counts as a control too, although it is not a
// ToolbarControlComponent. A null c gives false.
bool toolbar_iscontrolcomponent(juce::Component *c) {
    if (dynamic_cast<ToolbarControlComponent *>(c)) return true;
    auto *item = dynamic_cast<PatcherToolbarItemComponent *>(c);
    return item && item->definition && item->definition->menu;
}

// ---- the common base -----------------------------------------------------------------------------------

ToolbarControlComponent::ToolbarControlComponent(PatcherToolbarItemComponent *h, void *o, t_jcontrol *d)
    : host(h), owner(o), definition(d) {}

ToolbarControlComponent::~ToolbarControlComponent() = default;

// The control lies over its host item and receives the mouse events in its place, so enter and
// exit are passed on, with the position converted to the host's coordinates.
void ToolbarControlComponent::mouseEnter(const juce::MouseEvent &e) {
    if (host) host->mouseEnter(e.getEventRelativeTo(host));
}

void ToolbarControlComponent::mouseExit(const juce::MouseEvent &e) {
    if (host) host->mouseExit(e.getEventRelativeTo(host));
}

void ToolbarControlComponent::setValue(int v) {
    // Clamping comes before the comparison, so 200 sent to a control already at 127 is no change
    // and causes no repaint.
    v = std::clamp(v, 0, 127);
    if (v == value) return;
    value = v;
    repaint();
}

bool ToolbarControlComponent::isWindowActive() const { return host && toolbar_windowisactive(host->toolbar); }

// In an inactive window or on a disabled control both colours are the same, so the on and off
// states look alike.
void ToolbarControlComponent::getStateColours(juce::Colour &on, juce::Colour &off) const {
    if (isWindowActive() && isEnabled()) {
        on = theme_or_clear("toolbar_enabled_on");
        off = theme_or_clear("toolbar_enabled_off");
    } else {
        on = off = theme_or_clear("toolbar_disabled_inactive");
    }
}

juce::Colour ToolbarControlComponent::getTrackColour() const {
    return theme_or_clear(isWindowActive() ? "toolbar_disabled_active" : "toolbar_disabled_inactive");
}

juce::Colour ToolbarControlComponent::getBackgroundColour() const {
    return theme_or_clear(isWindowActive() ? "toolbar_background_active" : "toolbar_background_inactive");
}

void *ToolbarControlComponent::currentView() const {
    PatcherFrameComponent *f = host && host->toolbar ? host->toolbar->frame : nullptr;
    return f ? f->getCurrentPatcherview() : nullptr;
}

// ---- the search bar ------------------------------------------------------------------------------------

ToolbarSearchBarComponent::ToolbarSearchBarComponent(PatcherToolbarItemComponent *h, void *o, t_jcontrol *d)
    : ToolbarControlComponent(h, o, d) {
    // The UI library shares a standard cursor only while something holds it:
    // the text cursor of the field would otherwise be made again (a cursor
    // made on the server) each time a window with a search bar opens after
    // the last closed. One is held until the UI library shuts down (while
    // its display is still open).
    struct HeldCursor : juce::DeletedAtShutdown {
        juce::MouseCursor cursor{juce::MouseCursor::IBeamCursor};
        // Clearing the static pointer as the object dies keeps held() from returning a deleted
        // cursor.
        ~HeldCursor() override { held() = nullptr; }
        static HeldCursor *&held() {
            static HeldCursor *h = nullptr;
            return h;
        }
    };
    // The plain new has no matching delete here because DeletedAtShutdown objects are deleted by
    // JUCE at shutdown.
    if (!HeldCursor::held()) HeldCursor::held() = new HeldCursor;
    field = std::make_unique<ClearableTextEditor>(true);
    refreshColours();
    field->refreshClearButton();
    field->setShowSearchIcon(true);
    addAndMakeVisible(*field);
    field->getEditor().addListener(this);
    field->setListener(this);
    // True includes the field's nested children, so moving over the inner editor also reaches
    // mouseEnter and mouseExit, and through them the host.
    field->addMouseListener(this, true);
    if (d && d->extra && d->extra->name[0]) field->setEmptyText(kiv::utf8_string(d->extra->name));
}

// The field is still alive in the destructor body and is destroyed after it, so the listeners are
// taken off first and it cannot call back into a half-destroyed component.
ToolbarSearchBarComponent::~ToolbarSearchBarComponent() {
    field->removeMouseListener(this);
    field->getEditor().removeListener(this);
    field->setListener(nullptr);
}

void ToolbarSearchBarComponent::refreshColours() {
    if (!field) return;
    field->setBackgroundColour(theme_or_clear("toolbar_searchbar_background"));
    field->setTextColour(theme_or_clear("toolbar_searchbar_text"));
    field->setHighlightColour(theme_or_clear("toolbar_searchbar_hilite"));
    field->setEmptyTextColour(theme_or_clear("toolbar_searchbar_emptytext"));
    field->setIconColour(theme_or_clear("toolbar_searchbar_text"));
    repaint();
}

void ToolbarSearchBarComponent::resized() {
    // A fixed 22 pixel strip centred vertically: a height of 30 puts it at y = 15 - 11 = 4.
    if (field) field->setBounds(0, getHeight() / 2 - 11, getWidth(), 22);
}

// A live search first asks the owner object for a target and stops if there is none; a non-live
// one skips that question. Both end in "performsearch", which picks the receiver.
void ToolbarSearchBarComponent::search(bool live) {
    if (!owner || !object_is_valid(owner)) return;
    if (live) {
        void *target = nullptr;
        method fn = nullptr;
        object_method(owner, S("wantslivesearch"), &target, &fn);
        if (!target) return;
    }
    // The local string keeps the characters behind c_str() alive for the whole call.
    const std::string text = field->getText().toStdString();
    object_method(owner, S("performsearch"), text.c_str());
}

// ---- the title -----------------------------------------------------------------------------------------

juce::Font ToolbarTitleComponent::boldFont() {
    return juce::Font(juce::Font::getDefaultSansSerifFontName(), 16.0f, juce::Font::bold);
}

juce::Font ToolbarTitleComponent::lightFont() {
    juce::Font f(juce::Font::getDefaultSansSerifFontName(), 16.0f, juce::Font::plain);
    f.setTypefaceStyle("Light");
    return f;
}

// Splits at the last space, which stays with the first part: "My Patch Name" gives "My Patch " and
// "Name". Without a space both parts equal the whole title, and paint relies on that to draw it
// once.
void ToolbarTitleComponent::split(const juce::String &title, juce::String &first, juce::String &rest) {
    const int space = title.lastIndexOfChar(' ');
    first = space < 0 ? title : title.substring(0, space + 1);
    rest = space < 0 ? title : title.substring(space + 1);
}

ToolbarTitleComponent::ToolbarTitleComponent(PatcherToolbarItemComponent *host, void *owner, t_jcontrol *definition)
    : ToolbarControlComponent(host, owner, definition) {
    // The desktop keeps a raw pointer to this listener, so the destructor must take it off again.
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

ToolbarTitleComponent::~ToolbarTitleComponent() { juce::Desktop::getInstance().removeFocusChangeListener(this); }

bool ToolbarTitleComponent::viewFocused() {
    void *view = currentView();
    return view && object_method(view, S("hasfocus")) != nullptr;
}

void ToolbarTitleComponent::globalFocusChanged(juce::Component *) {
    // Focus moves anywhere in the application arrive here; comparing with the state last painted
    // limits repaints to those that change the title's colour.
    if (viewFocused() != paintedFocused) repaint();
}

void ToolbarTitleComponent::paint(juce::Graphics &g) {
    juce::Colour on, off;
    getStateColours(on, off);
    void *view = currentView();
    const bool focused = viewFocused();
    // Recorded before the early return for an empty title, so globalFocusChanged compares with the
    // right state even when nothing was drawn.
    paintedFocused = focused;
    symbol *t = view ? object_attr_getsym(view, S("title")) : nullptr;
    const juce::String title = t ? kiv::utf8_string(t->name) : juce::String();
    if (title.isEmpty()) return;
    juce::String first, rest;
    split(title, first, rest);
    g.setColour(focused ? on : off);
    g.setFont(boldFont());
    g.drawText(first, 4, 0, getWidth() - 4, getHeight(), juce::Justification::centredLeft, true);
    // The second part starts where the first ends, plus the same left margin of 4: a bold width of
    // 50.2 gives 51 + 4 = 55.
    const int x = int(std::ceil(boldFont().getStringWidthFloat(first))) + 4;
    // The second part is left out when 5 pixels or fewer remain: at width 60, x = 55 skips it and
    // x = 54 draws it. The comparison with title skips the unsplit case.
    if (x < getWidth() - 5 && rest != title) {
        g.setFont(lightFont());
        g.drawText(rest, x, 0, getWidth() - x, getHeight(), juce::Justification::centredLeft, true);
    }
}

}  // namespace kiv::views
