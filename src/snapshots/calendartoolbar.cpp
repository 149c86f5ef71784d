// The toolbar items of the activity calendar and of snapshots: the calendar
// button (a month of dots, today marked by its state, opening the calendar
// popup), the "Autosave Snapshot" check box that mirrors and sets the state
// of the window's owner, and the `toolbarsnapshotmenu` box, a drop-down of an
// object's snapshots ending with "New...".
#include "snapshots/calendartoolbar.h"

#include <algorithm>

#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "shell/messagebar.h"
#include "snapshots/calendar.h"
#include "snapshots/calendargrid.h"
#include "snapshots/calendarwindow.h"
#include "views/toolbar.h"
#include "os/utf8string.h"

namespace kiv::snapshots {

using views::PatcherToolbarItemComponent;
using views::t_toolbarcontrol;

namespace {

symbol *S(const char *s) { return gensym(s); }

// Tests for null before asking the object system whether the pointer still names a live object.
// The helpers below use it on borrowed pointers before sending messages or detaching.
bool valid(void *o) { return o && object_is_valid(o); }

class_record *g_calendar = nullptr, *g_autosave = nullptr, *g_menu = nullptr;
long g_weekstart = 0;  // tests: the first weekday instead of the locale's (0: the locale's)

// Allocates a control of class c and fills the part that toolbar controls share. Record must have
// a t_toolbarcontrol as its first member, because the new object is reinterpreted as one. Fields
// that Record adds after it are left to the caller, as autosave_new does for view and owner.
// Returns null when the allocation fails.
template <class Record>
Record *control_new(PatcherToolbarItemComponent *host, t_jcontrol *def, class_record *c) {
    auto *x = static_cast<Record *>(object_alloc(c));
    if (!x) return nullptr;
    auto *base = reinterpret_cast<t_toolbarcontrol *>(x);
    base->host = host;
    base->definition = def;
    // The component is made later, by the class's "createcomponent" method, so code that runs
    // earlier finds null here.
    base->component = nullptr;
    return x;
}

// Looks up a theme colour by name and narrows its double components to the floats JUCE takes.
juce::Colour colour(const char *name) {
    const jrgba c = calendar_themecolour(name);
    return juce::Colour::fromFloatRGBA(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

// A nonzero override wins over the locale. The result goes to toolbarcalendar_dots, where 2
// selects a week from Monday and other values a week from Sunday.
long week_start() { return g_weekstart ? g_weekstart : sysdateformat_firstweekday(); }

// ---- the calendar button ----

struct t_toolbarcalendar {
    t_toolbarcontrol c;
};

// Draws the month and turns a press into the "clicked" message, which calendar_clicked answers by
// toggling the popup. It keeps no state of its own: date, open state and today's state are read
// again at each paint.
class ToolbarCalendarComponent : public views::ToolbarControlComponent {
public:
    using ToolbarControlComponent::ToolbarControlComponent;
    void paint(juce::Graphics &g) override {
        systime_daterecord today{};
        calendar_today(&today);
        juce::Colour on, off;
        getStateColours(on, off);
        // The dots take the "on" colour while this view's popup is open, so the button shows the
        // popup's state without storing it.
        const juce::Colour dot = calendarwindow_isopen(currentView()) ? on : off;
        // Without a state to show, today's dot has the colour of the others at alpha 0xCC, that is
        // 204/255 or 80 percent.
        juce::Colour todaycolour = dot.withAlpha(juce::uint8(0xCC));
        // Today's state is asked for and shown just in an active window; elsewhere the dimmed dot
        // stays, as it does for states other than 1 and 2.
        if (isWindowActive()) {
            const long s = calendar_todaystate();
            if (s == 2) todaycolour = colour("calendar_success");
            if (s == 1) todaycolour = colour("lesson_step_circle");
        }
        for (const toolbarcalendar_dot &d : toolbarcalendar_dots(today.year, today.month, week_start())) {
            g.setColour(d.day == today.day ? todaycolour : dot);
            // A dot is 2 x 3 pixels on a grid of 3 x 4. Seven columns span 6 * 3 + 2 = 20 pixels,
            // so starting 10 left of the centre centres them. Five rows span 4 * 4 + 3 = 19 and
            // run from 9 above the centre to 10 below; a sixth row reaches 14 below.
            g.fillRect(getWidth() / 2 - 10 + 3 * d.column, getHeight() / 2 - 9 + 4 * d.row, 2, 3);
        }
    }
    void mouseDown(const juce::MouseEvent &e) override {
        // Presses with the right button or the Alt key do not toggle the popup.
        if (e.mods.isRightButtonDown() || e.mods.isAltDown()) return;
        if (owner) object_method(owner, S("clicked"));
        // The press may have opened or closed the popup, which decides the colour of the dots.
        repaint();
    }
    // The empty overrides keep the base class's handling of these events from running; the whole
    // action happens on the press.
    void mouseMove(const juce::MouseEvent &) override {}
    void mouseDrag(const juce::MouseEvent &) override {}
    void mouseUp(const juce::MouseEvent &) override {}
};

void *calendar_new_control(PatcherToolbarItemComponent *host, t_jcontrol *def) {
    return control_new<t_toolbarcalendar>(host, def, g_calendar);
}

// Stores the component in the control, where calendar_clicked looks for it, and hands it back both
// through out, which may be null, and as the result.
void *calendar_createcomponent(t_toolbarcalendar *x, juce::Component **out) {
    auto *c = new ToolbarCalendarComponent(x->c.host, x, x->c.definition);
    x->c.component = c;
    if (out) *out = c;
    return c;
}

// Finds the view through the component at the time of the click, so no view pointer has to be kept
// or watched. Without a component or a view the click does nothing.
void *calendar_clicked(t_toolbarcalendar *x) {
    auto *c = dynamic_cast<views::ToolbarControlComponent *>(x->c.component);
    if (void *view = c ? c->currentView() : nullptr) calendarwindow_toggle(view);
    return nullptr;
}

// ---- the autosave snapshot check box ----

struct t_toolbarautosavesnapshot {
    t_toolbarcontrol c;
    void *view;
    void *owner;
};

// The check box reports a click to the control as "setstate", and the control passes it to the
// window's owner. The way back, from owner to check box, is autosave_refresh.
class ToolbarAutosavesnapshotComponent : public views::ToolbarControlComponent, public juce::Button::Listener {
public:
    ToolbarAutosavesnapshotComponent(PatcherToolbarItemComponent *host, void *owner, t_jcontrol *definition)
        : ToolbarControlComponent(host, owner, definition) {
        checkBox = new shell::CheckBoxToggleButton(kiv::utf8_string(symbol_tr(S("Autosave Snapshot"))->name));
        checkBox->addListener(this);
        checkBox->setWantsKeyboardFocus(false);
        // The button flips its own state before it calls its listeners, so buttonClicked reads the
        // new value.
        checkBox->setClickingTogglesState(true);
        checkBox->setTriggeredOnMouseDown(true);
        checkBox->setColour(juce::ToggleButton::textColourId, colour("kivwindow_posttext"));
        checkBox->setColourName(S("kivwindow_posttext"));
        symbol *font = systemfont_getname();
        juce::String face = font ? kiv::utf8_string(font->name) : juce::String();
        // Asks for the light cut of the system font: a face name ending in "Regular" ends in
        // "Light" instead, and a name without that word is used unchanged.
        face = face.replace("Regular", "Light");
        checkBox->setFont(face.isEmpty() ? juce::Font(14.0f) : juce::Font(face, "Regular", 14.0f));
        // The width depends on the font, so this has to follow setFont.
        checkBox->changeWidthToFitText();
        addAndMakeVisible(checkBox);
    }
    ~ToolbarAutosavesnapshotComponent() override { delete checkBox; }
    void resized() override { checkBox->setBounds(getLocalBounds().reduced(2)); }
    void buttonClicked(juce::Button *) override {
        // The state travels as a pointer-sized integer, 0 or 1, and autosave_setstate receives it
        // as a long.
        if (owner) object_method(owner, S("setstate"), reinterpret_cast<void *>(intptr_t(checkBox->getToggleState())));
    }
    shell::CheckBoxToggleButton *checkBox;
};

// Copies the owner's state to the check box. It runs after binding to an owner and whenever the
// owner announces a change.
void autosave_refresh(t_toolbarautosavesnapshot *x) {
    if (!valid(x->owner)) return;
    const long state = long(intptr_t(object_method(x->owner, S("getautosavesnapshotstate"))));
    if (auto *c = dynamic_cast<ToolbarAutosavesnapshotComponent *>(x->c.component))
        c->checkBox->setToggleState(state != 0, juce::dontSendNotification);
}

// Moves the control from its present owner to the one the view names now. The old attachment is
// dropped and the field cleared before the new owner is looked up, so a view without a live owner
// leaves null behind, and refreshing and setting the state then do nothing.
void autosave_bindowner(t_toolbarautosavesnapshot *x, void *view) {
    if (valid(x->owner)) object_detach_byptr(x, x->owner);
    x->owner = nullptr;
    void *owner = valid(view) ? object_attr_getobj(view, S("owner")) : nullptr;
    if (!valid(owner)) return;
    x->owner = owner;
    object_attach_byptr_register(x, owner, S("nobox"));
    autosave_refresh(x);
}

void *autosave_new(PatcherToolbarItemComponent *host, t_jcontrol *def) {
    auto *x = control_new<t_toolbarautosavesnapshot>(host, def, g_autosave);
    if (x) x->view = x->owner = nullptr;
    return x;
}

void *autosave_createcomponent(t_toolbarautosavesnapshot *x, juce::Component **out) {
    auto *c = new ToolbarAutosavesnapshotComponent(x->c.host, x, x->c.definition);
    // This has to precede autosave_bindowner, whose refresh reaches the check box through this
    // field.
    x->c.component = c;
    if (out) *out = c;
    x->view = c->currentView();
    if (valid(x->view)) {
        object_attach_byptr_register(x, x->view, S("nobox"));
        autosave_bindowner(x, x->view);
    }
    return c;
}

// Follows two senders. The view reports its own end and changes of its "owner" attribute, which
// lead to a new binding; the owner reports its own end and changes of the autosave state. Freed
// senders are forgotten here, so later calls do not use them.
void *autosave_notify(t_toolbarautosavesnapshot *x, symbol *, symbol *msg, void *sender, void *data) {
    if (sender == x->view && msg == S("free")) {
        x->view = nullptr;
    } else if (sender == x->view && msg == S("attr_modified")) {
        // For "attr_modified", data is the attribute that changed, and it is asked for its name.
        symbol *name = data ? static_cast<symbol *>(object_method(data, S("getname"))) : nullptr;
        if (name == S("owner")) autosave_bindowner(x, x->view);
    } else if (sender == x->owner && msg == S("free")) {
        x->owner = nullptr;
    } else if (sender == x->owner && msg == S("updateautosavesnapshotstate")) {
        autosave_refresh(x);
    }
    return nullptr;
}

void *autosave_setstate(t_toolbarautosavesnapshot *x, long state) {
    if (valid(x->owner)) object_method(x->owner, S("setautosavesnapshotstate"), reinterpret_cast<void *>(state));
    return nullptr;
}

void autosave_free(t_toolbarautosavesnapshot *x) {
    if (valid(x->view)) object_detach_byptr(x, x->view);
    // The owner too: a freed client must not hear its notifications.
    if (valid(x->owner)) object_detach_byptr(x, x->owner);
    x->view = x->owner = nullptr;
}

// ---- the snapshot menu box ----

struct t_toolbarsnapshotmenu {
    jbox box;
    juce::Component *component;
    void *view;
    char visible;
    void *snapshotObject;
};

// Sends a message whose answer is an integer packed into the returned pointer. A missing or freed
// object answers 0.
long ask(void *o, const char *msg, long arg = 0, bool witharg = false) {
    if (!valid(o)) return 0;
    return long(intptr_t(witharg ? object_method(o, S(msg), reinterpret_cast<void *>(arg)) : object_method(o, S(msg))));
}

// The drop-down itself. A choice goes to the box as "itemselected" with the item's value, not its
// position in the menu, so menu_itemselected can tell a snapshot from "New...".
class ToolbarSnapshotMenuComponent : public juce::Component, public views::BasicMenu {
public:
    ToolbarSnapshotMenuComponent(t_toolbarsnapshotmenu *box, void *view)
        : BasicMenu(this, nullptr, view), box(box) {
        arrowMode = 2;
        textInset = 1;
        ellipsis = true;
        textHeight = 13;
    }
    void mouseDown(const juce::MouseEvent &e) override { popup(e); }
    void paint(juce::Graphics &) override {}
    void itemSelected() override {
        const long value = selected >= 0 && selected < int(items.size()) ? long(items[size_t(selected)].value) : 0;
        object_method(box, S("itemselected"), reinterpret_cast<void *>(value));
    }
    juce::Colour textColour{0xffffffff};
    t_toolbarsnapshotmenu *box;
};

// Rebuilds the whole menu from the snapshot object. Snapshots get their index as value, so three
// of them give 0, 1 and 2, followed by "New..." with -99, which cannot collide with an index.
// Without a live snapshot object the menu stays as it is.
void menu_refresh(t_toolbarsnapshotmenu *x) {
    if (!valid(x->snapshotObject)) return;
    // The object brings its file snapshots up to date first, since the count, the current index
    // and the names are read from it afterwards.
    object_method(x->snapshotObject, S("updatefilesnapshots"));
    auto *c = dynamic_cast<ToolbarSnapshotMenuComponent *>(x->component);
    if (!c) return;
    symbol *label = symbol_tr(S("New..."));
    const long n = ask(x->snapshotObject, "getnumsnapshots");
    const long cur = ask(x->snapshotObject, "getcurrentsnapshot");
    c->clear();
    // The limit of 10000 entries matches menu_itemselected, which accepts indexes from 0 to 9999.
    for (long i = 0; i < std::min(n, 10000L); ++i) {
        auto *name = static_cast<symbol *>(object_method(x->snapshotObject, S("getsnapshotname"),
                                                         reinterpret_cast<void *>(i)));
        c->addItem(kiv::utf8_string(name ? name->name : ""), double(i));
    }
    c->selectByValue(double(cur));
    c->addItem(kiv::utf8_string(label->name), -99);
    c->repaint();
}

// Builds the box from its dictionary and fails with null when there is none.
void *menu_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_toolbarsnapshotmenu *>(object_alloc(g_menu));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 67, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    // These defaults must be set before the dictionary's attributes are processed: the setters of
    // "visible" and "snapshotobject" read the fields, and the latter also calls menu_refresh.
    x->component = nullptr;
    x->view = nullptr;
    x->visible = 1;
    x->snapshotObject = nullptr;
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void menu_free(t_toolbarsnapshotmenu *x) {
    // The view shows the component but does not own it.
    delete x->component;
    x->component = nullptr;
    if (valid(x->view)) object_detach_byptr(x, x->view);
    if (valid(x->snapshotObject)) object_detach_byptr(x, x->snapshotObject);
    x->view = x->snapshotObject = nullptr;
    jbox_free(&x->box);
}

// Rebuilds the menu on a change of the list, provided a component and a view are present, and
// forgets a view or snapshot object that is being freed. Handled or not, the message then goes on
// to jbox_notify, which does the box's own work.
void *menu_notify(t_toolbarsnapshotmenu *x, symbol *s, symbol *msg, void *sender, void *data) {
    if (msg == S("snapshotlistchanged") && sender == x->snapshotObject && x->component && x->view) {
        // The current index is read before the rebuild and selected again after it, because
        // menu_refresh asks the object to update its file snapshots in between.
        const long cur = ask(x->snapshotObject, "getcurrentsnapshot");
        menu_refresh(x);
        if (auto *c = dynamic_cast<ToolbarSnapshotMenuComponent *>(x->component)) c->selectByValue(double(cur));
    } else if (msg == S("free") && sender == x->view) {
        object_detach_byptr(x, x->view);
        x->view = nullptr;
    } else if (msg == S("free") && sender == x->snapshotObject) {
        x->snapshotObject = nullptr;
    }
    return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
}

void *menu_vis(t_toolbarsnapshotmenu *x, void *view) {
    // Being shown again in the same view must not attach a second time.
    if (x->view != view) {
        if (valid(x->view)) object_detach_byptr(x, x->view);
        object_attach_byptr_register(x, view, S("nobox"));
        x->view = view;
    }
    return nullptr;
}

void *menu_invis(t_toolbarsnapshotmenu *x, void *view) {
    if (valid(view)) object_detach_byptr(x, view);
    // A view other than the one remembered is detached without losing the current one.
    if (x->view == view) x->view = nullptr;
    return nullptr;
}

// Makes the component for a new view. The box has room for one component, so the previous one is
// deleted first, and the pointer is stored before menu_refresh, which fills the menu through it.
void *menu_newpatcherview(t_toolbarsnapshotmenu *x, void *view) {
    delete x->component;
    auto *c = new ToolbarSnapshotMenuComponent(x, view);
    c->setAlwaysOnTop(true);
    c->setVisible(x->visible != 0);
    // The message call is untyped, so the cast settles which base class address the view receives.
    // Views that lack this method are skipped.
    if (view && zgetfn(view, S("setcontainedcomponent")))
        object_method(view, S("setcontainedcomponent"), x, static_cast<juce::Component *>(c));
    x->component = c;
    menu_refresh(x);
    return nullptr;
}

// Answers "freepatcherview" without deleting anything: the component lives on until menu_free or
// the next menu_newpatcherview.
void *menu_nothing(t_toolbarsnapshotmenu *) { return nullptr; }

// A value from 0 to 9999 restores that snapshot, so the third entry sends "restore" with 2. The
// value -99 of "New..." adds a snapshot, and other values are ignored.
void *menu_itemselected(t_toolbarsnapshotmenu *x, long value) {
    if (!valid(x->snapshotObject)) return nullptr;
    if (value != -99) {
        if (value >= 0 && value <= 9999) {
            atom a;
            atom_setlong(&a, value);
            object_method_typed(x->snapshotObject, S("restore"), 1, &a, nullptr);
        }
        return nullptr;
    }
    const long cur = ask(x->snapshotObject, "getcurrentsnapshot");
    auto *name = static_cast<symbol *>(object_method(x->snapshotObject, S("proposename"),
                                                     reinterpret_cast<void *>(cur)));
    // Indexes start at 0, so the count is the index after the last one: with three snapshots the
    // new one is added at 3.
    const long n = ask(x->snapshotObject, "getnumsnapshots");
    // One undoable step of the user interface: a new snapshot.
    eventcontext *context = eventcontext_begin(eventkind_ui, 772, 0, x->snapshotObject);
    atom a[2];
    atom_setlong(&a[0], n);
    atom_setsym(&a[1], name ? name : S(""));
    object_method_typed(x->snapshotObject, S("addsnapshot"), 2, a, nullptr);
    // The context is ended just when one was begun.
    if (context) eventcontext_end();
    return nullptr;
}

// Keeps the flag even before a component exists; menu_newpatcherview applies it when it makes one.
// Any nonzero number counts as 1.
kiv_err menu_setvisible(t_toolbarsnapshotmenu *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    x->visible = atom_getlong(av) ? 1 : 0;
    if (x->view && x->component) x->component->setVisible(x->visible != 0);
    return KIV_ERR_NONE;
}

// Detaches from the old object before taking the new one. A missing, non-object or dead value
// leaves no snapshot object and is not an error, which lets the attribute be cleared.
kiv_err menu_setsnapshotobject(t_toolbarsnapshotmenu *x, void *, long ac, atom *av) {
    if (valid(x->snapshotObject)) object_detach_byptr(x, x->snapshotObject);
    x->snapshotObject = nullptr;
    void *o = ac > 0 && av && atom_gettype(av) == atomtype_obj ? atom_getobj(av) : nullptr;
    if (!valid(o)) return KIV_ERR_NONE;
    x->snapshotObject = o;
    object_attach_byptr_register(x, o, S("nobox"));
    menu_refresh(x);
    return KIV_ERR_NONE;
}

}  // namespace

// Lays the days out row by row in a grid of 6 x 7. A month of 31 days starting on a Saturday, with
// weeks from Sunday, has day 1 at row 0, column 6, day 2 at row 1, column 0, and day 31 at row 5,
// column 1, which is why six rows are needed.
std::vector<toolbarcalendar_dot> toolbarcalendar_dots(long year, long month, long weekstart) {
    long first = 0, prev = 0, days = 0;
    calendar_monthlayout(year, month, &first, &prev, &days);
    // The layout counts the first weekday from Sunday as 0. For weeks from Monday it moves back by
    // one and Sunday wraps to 6: a Saturday goes from 6 to 5.
    if (weekstart == 2) first = first == 0 ? 6 : first - 1;
    std::vector<toolbarcalendar_dot> out;
    long number = 1;
    for (long r = 0; r < 6; ++r)
        for (long c = 0; c < 7; ++c)
            if ((r > 0 || c >= first) && number <= days) out.push_back({int(r), int(c), number++});
    return out;
}

void toolbarcalendar_setweekstart(long day) { g_weekstart = day; }

// Gives null for a null component or one of another kind.
juce::Button *toolbarautosavesnapshot_checkbox(juce::Component *c) {
    auto *a = dynamic_cast<ToolbarAutosavesnapshotComponent *>(c);
    return a ? a->checkBox : nullptr;
}

// The box must be a live snapshot menu box, as it is cast unchecked. The result is null until
// menu_newpatcherview has made the component.
views::BasicMenu *toolbarsnapshotmenu_menu(void *box) {
    auto *x = static_cast<t_toolbarsnapshotmenu *>(box);
    return dynamic_cast<ToolbarSnapshotMenuComponent *>(x->component);
}

void toolbarcalendar_initclass() {
    // A second call does nothing, so the class is registered once.
    if (g_calendar) return;
    const long C = atomtype_cant;
    g_calendar = class_new("toolbarcalendar", as_method(&calendar_new_control), nullptr,
                           long(sizeof(t_toolbarcalendar)), nullptr, C, 0);
    class_addmethod(g_calendar, as_method(&calendar_createcomponent), "createcomponent", C, 0);
    class_addmethod(g_calendar, as_method(&calendar_clicked), "clicked", C, 0);
    class_register(S("nobox"), g_calendar);
}

void toolbarautosavesnapshot_initclass() {
    if (g_autosave) return;
    const long C = atomtype_cant;
    g_autosave = class_new("toolbarautosavesnapshot", as_method(&autosave_new), as_method(&autosave_free),
                           long(sizeof(t_toolbarautosavesnapshot)), nullptr, C, 0);
    class_addmethod(g_autosave, as_method(&autosave_createcomponent), "createcomponent", C, 0);
    class_addmethod(g_autosave, as_method(&autosave_notify), "notify", C, 0);
    class_addmethod(g_autosave, as_method(&autosave_setstate), "setstate", C, 0);
    class_register(S("nobox"), g_autosave);
}

void toolbarsnapshotmenu_initclass() {
    if (g_menu) return;
    class_record *c = class_new("toolbarsnapshotmenu", as_method(&menu_new), as_method(&menu_free),
                                long(sizeof(t_toolbarsnapshotmenu)), nullptr, atomtype_gimme, 0);
    if (!c) return;
    // Instances are created from a dictionary, which menu_new takes out of its arguments.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    const long C = atomtype_cant;
    class_addmethod(c, as_method(&menu_notify), "notify", C, 0);
    class_addmethod(c, as_method(&menu_vis), "patcherview_vis", C, 0);
    class_addmethod(c, as_method(&menu_invis), "patcherview_invis", C, 0);
    class_addmethod(c, as_method(&menu_newpatcherview), "newpatcherview", C, 0);
    class_addmethod(c, as_method(&menu_nothing), "freepatcherview", C, 0);
    class_addmethod(c, as_method(&menu_itemselected), "itemselected", C, 0);
    // With a setter of its own, the attribute is stored by that setter, which also updates the
    // component; the offset serves for reading.
    class_addattr(c, attr_offset_new("visible", S("char"), 0, nullptr, as_method(&menu_setvisible),
                                     long(offsetof(t_toolbarsnapshotmenu, visible))));
    class_addattr(c, attr_offset_new("snapshotobject", S("object"), 0, nullptr, as_method(&menu_setsnapshotobject),
                                     long(offsetof(t_toolbarsnapshotmenu, snapshotObject))));
    class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, "0. 0. 200. 200.");
    gensym("snapshotlistchanged");
    class_register(S("box"), c);
    // Set last, once methods and attributes are in place, since this variable marks the class as
    // ready.
    g_menu = c;
}

}  // namespace kiv::snapshots
