/*
 * Backs the view tests with a running GUI, two small kernel classes, patcher text, synthetic mouse
 * events and a fixture that undoes each test's effects. Classes are registered once per process,
 * while the list of client notes, the posts and the quit hook are reset around each test. Text
 * made by the JSON helpers goes through `load` to become a patcher, which `view` then wraps.
 * Events go to the top window's peer, so JUCE does its own hit testing, and what reaches a client
 * ends up in the one shared note list. `TearDown` relies on the state `SetUp` recorded.
 */
#include "viewfixture.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/eventcontext.h"
#include "boxes/undo.h"
#include "app/preferences.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "patcher/model.h"
#include "kiv/parameter.h"
#include "parameters/paramobject.h"
#include "shell/windowclose.h"
#include "kiv/jwind.h"
#include "kiv/path.h"
#include "patcher/boxqueries.h"
#include "support/support.h"

namespace kiv::test {

// The display is checked on every call, but the initialiser is built on the first call that finds
// one and then lives until the process ends.
bool views_gui_start() {
    if (!std::getenv("DISPLAY")) return false;
    static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui = [] {
        // JUCE counts a process as a standalone application when this factory is set, so one that
        // creates nothing is enough. A factory already installed is left alone.
        if (juce::JUCEApplicationBase::createInstance == nullptr)
            juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase * { return nullptr; };
        return std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }();
    return gui != nullptr;
}

namespace {

// The jbox must stay the first member: the kernel's object pointer and the box pointer are then
// the same address.
struct vbox {
    jbox box;
    void *outlets[2];
};
class_record *g_vbox = nullptr;

// Returns null if allocation or box setup fails; in the second case the half-made object is
// released here, so the caller has nothing to free.
void *vbox_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<vbox *>(object_alloc(g_vbox));
    if (!x) return nullptr;
    if (jbox_new(&x->box, JBOX_DRAWFIRSTIN, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    // The back pointer and the outlets are set before `jbox_ready`, which is called on a fully
    // filled box.
    x->box.object = x;
    for (auto &o : x->outlets) o = outlet_append(x, nullptr, nullptr);
    jbox_ready(&x->box);
    return x;
}
void vbox_free(vbox *x) { jbox_free(&x->box); }

struct vclient {
    object_header header;
    long tinge;
};
class_record *g_client = nullptr;

void *client_new(long tinge) {
    auto *x = static_cast<vclient *>(object_alloc(g_client));
    if (x) x->tinge = tinge;
    return x;
}

// A handler is not told which message called it, so each message gets its own instance with the
// name fixed at compile time. The name arrays need static storage to serve as template arguments.
template <const char *Name>
void client_mouse(vclient *, void *view, double x, double y, long mods) {
    eventcontext *c = eventcontext_get();
    // A context of another kind counts like none at all: both give -1.
    int variant = c && c->kind == eventkind_ui ? c->variant : -1;
    client_notes().push_back({Name, view, x, y, mods, variant});
}
constexpr char k_move[] = "mousemove", k_down[] = "mousedown", k_up[] = "mouseup", k_drag[] = "mousedrag",
               k_enter[] = "mouseenter", k_leave[] = "mouseleave";

void client_tingeaction(vclient *x, atom *, int *answer) {
    if (answer) *answer = int(x->tinge);
}

// Reuses the mouse note's fields: the sender goes into `view` and the data pointer, as an integer,
// into `mods`. The point stays 0, 0 and the variant keeps its default of -1.
void *client_notify(vclient *, symbol *, symbol *msg, void *sender, void *data) {
    client_notes().push_back({std::string("notify:") + msg->name, sender, 0, 0, long(reinterpret_cast<intptr_t>(data))});
    return nullptr;
}

// A key delegate: records the key number (x), the character (y) and the
// modifier bits; takes the key unless its character is 'u'.
void *client_key(vclient *, void *view, long key, long mods, long ch) {
    client_notes().push_back({"key", view, double(key), double(ch), mods});
    return reinterpret_cast<void *>(intptr_t(ch != 'u'));
}

}  // namespace

// Built on first use, so it is ready whichever caller comes first. A later note may reallocate the
// vector, so don't hold a reference to an element across further input.
std::vector<ClientNote> &client_notes() {
    static std::vector<ClientNote> notes;
    return notes;
}

// The flag travels as a pointer-sized argument, which `client_new` reads back as a long: true
// arrives as 1. The object is not entered in the fixture's `made` list.
void *new_client(bool tinge) { return object_new(gensym("nobox"), gensym("vclient"), reinterpret_cast<void *>(long(tinge))); }

void views_start() {
    static std::once_flag once;
    std::call_once(once, [] {
        // As the program starts: the parameter entries are in place before the
        // box classes register, so that a class with a value takes part in them.
        kiv::params::parameters_install();
        param_object_initclass();
        patcher_classes_init();
        jwind_classinit();
        g_vbox = class_new("vbox", as_method(&vbox_new), as_method(&vbox_free), long(sizeof(vbox)), nullptr,
                           atomtype_gimme, 0);
        g_vbox->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(g_vbox, JBOX_INIT_COLOR);
        class_register(gensym("box"), g_vbox);

        // Its methods take raw C arguments, hence `atomtype_cant`, whereas `vbox_new` receives a
        // count and an array of atoms.
        g_client = class_new("vclient", as_method(&client_new), nullptr, long(sizeof(vclient)), nullptr,
                             atomtype_cant, 0);
        class_addmethod(g_client, as_method(&client_mouse<k_move>), "mousemove", atomtype_cant, 0);
        class_addmethod(g_client, as_method(&client_mouse<k_down>), "mousedown", atomtype_cant, 0);
        class_addmethod(g_client, as_method(&client_mouse<k_up>), "mouseup", atomtype_cant, 0);
        class_addmethod(g_client, as_method(&client_mouse<k_drag>), "mousedrag", atomtype_cant, 0);
        class_addmethod(g_client, as_method(&client_mouse<k_enter>), "mouseenter", atomtype_cant, 0);
        class_addmethod(g_client, as_method(&client_mouse<k_leave>), "mouseleave", atomtype_cant, 0);
        class_addmethod(g_client, as_method(&client_tingeaction), "tingeaction", atomtype_cant, 0);
        class_addmethod(g_client, as_method(&client_notify), "notify", atomtype_cant, 0);
        class_addmethod(g_client, as_method(&client_key), "key", atomtype_cant, 0);
        class_register(gensym("nobox"), g_client);
    });
}

// `id` and `extra` are inserted unescaped; `extra` must be complete JSON members without a leading
// comma. Numbers get six decimals: a width of 50 is written as 50.000000.
std::string vbox_json(const char *id, double x, double y, double w, double h, const std::string &extra) {
    std::string s = R"({"box":{"kivclass":"vbox","id":")" + std::string(id) + R"(","patching_rect":[)" +
                    std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
                    std::to_string(h) + "]";
    if (!extra.empty()) s += "," + extra;
    return s + "}}";
}

// For example, "a", 0, "b", 1 gives a source of ["a",0] and a destination of ["b",1].
std::string cord_entry(const char *src, long out, const char *dst, long in) {
    return R"({"patchline":{"source":[")" + std::string(src) + "\"," + std::to_string(out) +
           R"(],"destination":[")" + std::string(dst) + "\"," + std::to_string(in) + "]}}";
}

// `settings` is raw JSON members without a trailing comma. The boxes array is written even when
// empty, the lines array only when there are cords: empty input gives {"patcher":{"boxes":[]}}.
std::string patcher_text(const std::string &settings, const std::vector<std::string> &boxes,
                         const std::vector<std::string> &lines) {
    std::string s = R"({"patcher":{)" + settings;
    if (!settings.empty()) s += ",";
    s += R"("boxes":[)";
    for (size_t i = 0; i < boxes.size(); i++) s += (i ? "," : "") + boxes[i];
    s += "]";
    if (!lines.empty()) {
        s += R"(,"lines":[)";
        for (size_t i = 0; i < lines.size(); i++) s += (i ? "," : "") + lines[i];
        s += "]";
    }
    return s + "}}";
}

void Input::move(juce::Component &c, juce::Point<int> at, juce::ModifierKeys mods) {
    send(top_.getLocalPoint(&c, at).toFloat(), mods);
}
// Sends the same event as `move`; it is the button flag in `mods` that makes JUCE see a press.
// Without a button flag this is only a move.
void Input::press(juce::Component &c, juce::Point<int> at, juce::ModifierKeys mods) {
    send(top_.getLocalPoint(&c, at).toFloat(), mods);
}
// The button counts as released because `mods` no longer carries its flag, so pass keys only.
void Input::release(juce::Component &c, juce::Point<int> at, juce::ModifierKeys mods) {
    send(top_.getLocalPoint(&c, at).toFloat(), mods);
}
// From time T the events fall at T+500 (move), T+550 (down), T+600 (up), T+650 (down) and T+700
// (up). The presses are 100 ms apart, within JUCE's default double-click time, and the leading 500
// ms keeps earlier clicks from joining in.
void Input::double_click(juce::Component &c, juce::Point<int> at) {
    auto p = top_.getLocalPoint(&c, at).toFloat();
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    send(p, {}, 500);
    send(p, left, 50);
    send(p, {}, 50);
    send(p, left, 50);
    send(p, {}, 50);
}
void Input::wheel(juce::Component &c, juce::Point<int> at, float dx, float dy) {
    time_ += 500;
    juce::MouseWheelDetails w{dx, dy, false, false, false};
    top_.getPeer()->handleMouseWheel(juce::MouseInputSource::InputSourceType::mouse,
                                     top_.getLocalPoint(&c, at).toFloat(), time_, w);
}
// Time is simulated: it starts at the clock's value and advances by `step` without waiting. The
// default of 500 ms keeps separate presses from merging into a double click.
void Input::send(juce::Point<float> p, juce::ModifierKeys mods, int step) {
    time_ += step;
    // The keys held come from the keyboard's state, as the window system reports it.
    juce::ModifierKeys::currentModifiers = mods;
    top_.getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, p, mods,
                                     juce::MouseInputSource::defaultPressure,
                                     juce::MouseInputSource::defaultOrientation, time_);
}

namespace {

// An owner may be a view, which leads to its patcher, or a patcher itself. Either is traced to its
// top-level patcher and listed once, so a patcher with two windows, or with a subpatcher's window,
// gives one entry.
long collect_windowed(void *owner, void *arg, void *) {
    auto *found = static_cast<std::vector<void *> *>(arg);
    if (!owner || !object_is_valid(owner)) return 0;
    void *p = patcherview_get_patcher(owner);
    if (!p && object_classname(owner) == gensym("jpatcher")) p = owner;
    if (p) p = jpatcher_get_toppatcher(p);
    if (p && std::find(found->begin(), found->end(), p) == found->end()) found->push_back(p);
    return 0;
}

std::vector<void *> windowed_patchers() {
    std::vector<void *> found;
    jwind_iterate(&collect_windowed, &found);
    return found;
}

}  // namespace

namespace {

// The services are a record of function pointers: compared and put back one
// pointer-sized slot at a time.
static_assert(std::is_trivially_copyable_v<Services> && sizeof(Services) % sizeof(void *) == 0);
constexpr size_t kSlots = sizeof(Services) / sizeof(void *);
using Slots = std::array<void *, kSlots>;
Slots slots_of(const Services &s) {
    Slots out;
    std::memcpy(out.data(), &s, sizeof s);
    return out;
}
// `i` must be below `kSlots`. With 8-byte pointers, slot 2 is written at byte 16.
void set_slot(size_t i, void *v) { std::memcpy(reinterpret_cast<char *>(&services()) + i * sizeof(void *), &v, sizeof v); }

// The slots the application object fills (index, its value), and the values
// they had before this test asked for it.
std::vector<std::pair<size_t, void *>> g_app_slots;
std::vector<std::pair<size_t, void *>> g_restore;

}  // namespace

void *app_object_for_test() {
    static bool made = false;
    // Must be taken before `kivobject_init`, since the comparison below finds the filled slots by
    // their change.
    const Slots now = slots_of(services());
    void *k = kivobject_init();
    if (!made) {
        made = true;
        const Slots after = slots_of(services());
        for (size_t i = 0; i < kSlots; i++)
            if (after[i] != now[i]) g_app_slots.push_back({i, after[i]});
    }
    // Only the first call in a test records the old values. On a second call `now` already holds
    // the application's own, and restoring those would leave them in place for the next test.
    if (g_restore.empty())
        for (auto [i, v] : g_app_slots) g_restore.push_back({i, now[i]});
    // Needed on later calls because an earlier `TearDown` has put the previous values back.
    for (auto [i, v] : g_app_slots) set_slot(i, v);
    return k;
}

void ViewTest::SetUp() {
    if (views_gui_start()) pointer_before = juce::Desktop::getMousePosition();
    quit_before = kiv::shell::quit_hook();
    kiv::shell::quit_hook() = [] {};
    views_start();
    clear_posts();
    client_notes().clear();
    // Taken last, as the baseline against which `TearDown` recognises windows the test opened.
    windowed_before = windowed_patchers();
}

void ViewTest::TearDown() {
    // Newest first, so a view pushed after its patcher goes before it. The validity check skips
    // objects the test has already freed.
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        if (*it && object_is_valid(*it)) object_free(*it);
    made.clear();
    for (void *p : windowed_patchers()) {
        if (std::find(windowed_before.begin(), windowed_before.end(), p) != windowed_before.end()) continue;
        // Checked again for each entry, because freeing an earlier patcher may have taken this one
        // with it.
        if (!object_is_valid(p)) continue;
        // Freed as it is, with nothing to ask about its changes.
        if (jpatcher *q = static_cast<jpatcher *>(p); q->controller)
            q->savedserial = jpatchercontroller_topserialnumber(q->controller);
        object_free(p);
    }
    windowed_before.clear();
    // The pointer goes back where it was, and no key or button stays held.
    if (pointer_before && juce::Desktop::getMousePosition() != *pointer_before)
        juce::Desktop::setMousePosition(*pointer_before);
    pointer_before.reset();
    juce::ModifierKeys::currentModifiers = {};
    // Restored only after the windows are gone, since closing the last one would ask to quit.
    kiv::shell::quit_hook() = quit_before;
    // What the application object filled for this test goes back.
    for (auto [i, v] : g_restore) set_slot(i, v);
    // An empty list tells the next test's `app_object_for_test` to record afresh.
    g_restore.clear();
    client_notes().clear();
    clear_posts();
}

// Returns null if the text does not load, and then nothing is tracked for freeing.
jpatcher *ViewTest::load(const std::string &text) {
    void *p = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
    if (p) made.push_back(p);
    return static_cast<jpatcher *>(p);
}

// The patcher is always the first atom and `args` follow it. The view is not added to `made`; a
// test that wants it freed there pushes it itself.
t_patcherview *ViewTest::view(jpatcher *p, std::vector<atom> args) {
    std::vector<atom> all(1);
    atom_setobj(&all[0], p);
    all.insert(all.end(), args.begin(), args.end());
    return static_cast<t_patcherview *>(
        object_new_typed(gensym("nobox"), gensym("patcherview"), long(all.size()), all.data()));
}

jbox *ViewTest::box(jpatcher *p, const char *id) { return jpatcher_getboxbyid(p, gensym(id)); }

}  // namespace kiv::test
