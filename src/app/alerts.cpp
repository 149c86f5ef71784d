/*
 * Asks the program's modal questions, shows its error messages and carries out quitting. The
 * question functions format their text and pass it to advise_dialogbox, which builds an
 * AlertRecord, keeps it as the last one shown and takes the answer from a queued test answer or
 * else from the replaceable show hook, by default juce_show. Answers are button numbers 1 to 3,
 * and 3 also stands for a dialog closed without a choice. Messages raised off the main thread wait
 * in one locked slot for show_pending. kiv_quitapplication drives the window layer, the workspace
 * hooks and the quit flags in a fixed order. alerts_init must run before the kernel's hooks lead
 * here.
 */
#include "app/alerts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/appmessages.h"
#include "app/kivmessages.h"
#include "app/preferences.h"
#include "app/workspace.h"
#include "data/dictholder.h"
#include "kernel/binbuf.h"
#include "kernel/class_internal.h"
#include "kernel/scheduler.h"
#include "kernel/trace.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "os/testanswer.h"
#include "os/utf8string.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

// ---- the alert window ------------------------------------------------------------------------------

// The display form of a label: "&" marks the mnemonic letter, "&&" is a literal "&".
juce::String display_label(const char *label) {
    // "Do&n't Save" becomes "Don't Save" and "A && B" becomes "A & B"; a single "&" at the very
    // end is simply dropped.
    std::string out;
    for (const char *p = label; *p; ++p) {
        if (*p == '&') {
            if (p[1] == '&') out += *++p;
            continue;
        }
        out += *p;
    }
    return kiv::utf8_string(out.c_str());
}

// Blocks in a modal loop until the user answers, and returns 1, 2 or 3 whatever happens.
long juce_show(void *parent, const AlertRecord &r) {
    if (!juce::MessageManager::getInstanceWithoutCreating() || !systhread_ismainthread() ||
        juce::Desktop::getInstance().getDisplays().displays.isEmpty()) {
        // Nothing can be shown: say so on the console and answer the close box.
        post("%s%s%s", r.message, r.explanation[0] ? ": " : "", r.explanation);
        return 3;
    }
    // The explanation follows the message in the window's own text, which
    // the window sizes to every line it lays out (a separate text block is
    // sized by another layout than the one it draws with, and lost its last
    // line).
    juce::String text = kiv::utf8_string(r.message);
    if (r.explanation[0]) text << "\n\n" << kiv::utf8_string(r.explanation);
    juce::AlertWindow w("Kiv", text, juce::MessageBoxIconType::NoIcon, static_cast<juce::Component *>(nullptr));
    std::vector<bool> enabled;
    // An empty label adds no button, but the others keep their slot number as answer: with only
    // slots 0 and 2 filled, the answers are 1 and 3. The enabled list grows only with added
    // buttons, so it stays in step with the window's children below.
    for (int i = 0; i < 3; i++) {
        if (!r.button[i][0]) continue;
        juce::KeyPress key = i == 0 ? juce::KeyPress(juce::KeyPress::returnKey)
                             : i == 2 ? juce::KeyPress(juce::KeyPress::escapeKey)
                                      : juce::KeyPress();
        w.addButton(display_label(r.button[i]), i + 1, key);
        enabled.push_back(r.enabled[i]);
    }
    // The buttons are the window's text-button children, in the order added.
    size_t n = 0;
    for (juce::Component *child : w.getChildren())
        if (auto *b = dynamic_cast<juce::TextButton *>(child); b && n < enabled.size()) b->setEnabled(enabled[n++]);
    // Escape with no cancel button, and the close box, answer 3.
    w.setEscapeKeyCancels(true);
    (void)parent;  // the native parent is not a JUCE component; centre on the screen
    w.centreWithSize(w.getWidth(), w.getHeight());
    int result = w.runModalLoop();
    return result >= 1 && result <= 3 ? result : 3;
}

void *no_window() { return nullptr; }
// Relaxed order is enough, since only the flag's own value is used and no other data depends on
// it.
bool kernel_inbreak() { return trace_inbreak.load(std::memory_order_relaxed) != 0; }

AlertHooks default_hooks() {
    return AlertHooks{juce_show, no_window, kernel_inbreak, kivworkspace_snapshot, kivworkspace_endsnapshot,
                      kivworkspace_dropsnapshot};
}

// Callers may replace single entries through alert_hooks(); alert_hooks_reset builds the default
// table afresh.
AlertHooks g_hooks = default_hooks();

// ---- process-wide flags (main thread) ----------------------------------------------------------
bool g_nocancel = false;
bool g_savedisabled = false;
// Non-zero while kiv_quitapplication runs, so that a quit requested from inside it returns at
// once.
int g_quitinprogress = 0;
// Set once no window has refused to close; apart from the reset for tests, nothing clears it.
bool g_quitconfirmed = false;
AlertRecord g_last{};
long g_count = 0;

// The pending message of ouchstring from another thread.
std::mutex g_pendinglock;
// An empty string means the slot is free. Text in it also means that show_pending is due or its
// dialog is still up.
char g_pending[512] = {0};

// A null source gives an empty field, which for a button means no button. Longer text is cut to
// size - 1 bytes and stays zero-terminated.
void copy_field(char *dst, size_t size, const char *src) {
    if (!src) {
        dst[0] = 0;
        return;
    }
    std::snprintf(dst, size, "%s", src);
}

// Works on a copy so that the lock is not held while the dialog is open; otherwise a thread
// reporting an error would block until the user answered. The slot is freed only after the dialog
// closes, so messages arriving meanwhile are dropped rather than piling up.
void show_pending(void *, symbol *, long, atom *) {
    char text[512];
    {
        std::lock_guard<std::mutex> hold(g_pendinglock);
        std::memcpy(text, g_pending, sizeof text);
    }
    advise_dialogbox(nullptr, text, nullptr, "OK", nullptr, nullptr, true);
    std::lock_guard<std::mutex> hold(g_pendinglock);
    g_pending[0] = 0;
}

void ouch_text(const char *text) {
    if (systhread_ismainthread()) {
        advise_dialogbox(nullptr, text, nullptr, "OK", nullptr, nullptr, true);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(g_pendinglock);
        if (g_pending[0]) return;
        // An empty message is stored as one space, because an empty slot would count as free and a
        // second call would be queued.
        std::snprintf(g_pending, sizeof g_pending, "%s", text && text[0] ? text : " ");
    }
    defer_low(nullptr, as_method(&show_pending), nullptr, 0, nullptr);
}

// The text goes in as an argument, not as the format, so a "%" in it is printed and not
// interpreted.
void ouch_seam(const char *text) { ouchstring("%s", text ? text : ""); }

// Reads the attribute that kiv_quitapplication sets before closing windows and clears again on
// refusal; without the global object the answer is false.
bool quitting_now() {
    void *kiv = kivobject_get();
    return kiv && object_attr_getlong(kiv, S("quitting")) != 0;
}

// The title becomes the dialog's message and the text its explanation. Missing buttons stay null
// and are not shown; those beyond the third are ignored.
long dictholder_alert(void *syswindow, const char *title, const char *text, const char *const *buttons,
                      long nbuttons) {
    const char *b[3] = {nullptr, nullptr, nullptr};
    for (long i = 0; i < nbuttons && i < 3; i++) b[i] = buttons[i];
    return advise_dialogbox(syswindow, title, text, b[0], b[1], b[2], true);
}

// A null result is fine for advise_dialogbox, which then asks the active_window hook for a parent.
void *syswindow_of(void *window) { return window ? object_method(window, S("getsyswind")) : nullptr; }

// ---- window items ----------------------------------------------------------------------------------
struct windowitem {
    object_header header;
    // The window can go away before the item does, so windowitem_getwind checks it with
    // object_is_valid before handing it out.
    void *window;
    void *datum;
};
class_record *g_windowitem = nullptr;

// The item's window object, or null when it is gone.
void *windowitem_getwind(windowitem *x) { return x && x->window && object_is_valid(x->window) ? x->window : nullptr; }

}  // namespace

AlertHooks &alert_hooks() { return g_hooks; }
void alert_hooks_reset() { g_hooks = default_hooks(); }

void alert_clearnocancel() { g_nocancel = false; }
// Stays in force until changed, unlike g_nocancel, which the next dialog uses up.
void alert_setsavedisabled(bool disabled) { g_savedisabled = disabled; }
bool alert_savedisabled() { return g_savedisabled; }
bool kiv_quitconfirmed() { return g_quitconfirmed; }
AlertRecord alert_lastshown() { return g_last; }
long alert_showncount() { return g_count; }

// Leaves the hooks as they are; alert_hooks_reset restores those.
void alerts_reset_for_tests() {
    g_nocancel = g_savedisabled = g_quitconfirmed = false;
    g_quitinprogress = 0;
    g_last = AlertRecord{};
    g_count = 0;
    std::lock_guard<std::mutex> hold(g_pendinglock);
    g_pending[0] = 0;
}

long advise_dialogbox(void *parent, const char *message, const char *explanation, const char *b1, const char *b2,
                      const char *b3, bool firstenabled) {
    AlertRecord r{};
    copy_field(r.button[0], sizeof r.button[0], b1);
    copy_field(r.button[1], sizeof r.button[1], b2);
    // After wind_nocancel the third label is left empty, so the dialog has no such button, though
    // closing it can still answer 3.
    copy_field(r.button[2], sizeof r.button[2], g_nocancel ? nullptr : b3);
    copy_field(r.message, sizeof r.message, message);
    copy_field(r.explanation, sizeof r.explanation, explanation);
    r.enabled[0] = firstenabled;
    r.enabled[1] = r.enabled[2] = true;
    if (!parent) parent = g_hooks.active_window();
    // Recorded before the answer is fetched, so the record and the count are already current while
    // the dialog is open.
    g_last = r;
    ++g_count;
    long answer = 0;
    long result;
    if (os::testanswer_take_button(&answer)) {
        // A queued answer for a hidden or disabled button counts as the close box.
        bool usable = answer >= 1 && answer <= 3 && r.button[answer - 1][0] && r.enabled[answer - 1];
        // With only "OK" given, a queued 1 is returned as 1, while a queued 2 finds an empty label
        // and becomes 3. The range test comes first because it guards the array index.
        result = usable ? answer : 3;
    } else {
        result = g_hooks.show(parent, r);
    }
    g_nocancel = false;
    return result;
}

// Records a message as shown without opening a window. True means a queued answer was taken; on
// false, *answer is left untouched. It neither obeys nor clears g_nocancel.
bool alert_recordnonmodal(const char *message, const char *b1, const char *b2, long *answer) {
    AlertRecord r{};
    copy_field(r.button[0], sizeof r.button[0], b1);
    copy_field(r.button[1], sizeof r.button[1], b2);
    copy_field(r.message, sizeof r.message, message);
    r.enabled[0] = r.enabled[1] = r.enabled[2] = true;
    g_last = r;
    ++g_count;
    long queued = 0;
    if (!os::testanswer_take_button(&queued)) return false;
    const bool usable = queued >= 1 && queued <= 3 && r.button[queued - 1][0];
    if (answer) *answer = usable ? queued : 3;
    return true;
}

void alerts_init() {
    binbuf_hooks().ouchstring = &ouch_seam;
    scheduler_seams().ouchstring = &ouch_seam;
    trace_seams().application_quitting = &quitting_now;
    kivmessage_hooks().quit_request = &kiv_quitapplication;
    dictholder_seams().alert = &dictholder_alert;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

// Answers 1 for Yes, 2 for No and 3 for Cancel or the close box. The formatted text is cut at 263
// bytes.
KIV_API long advise(const char *format, ...) {
    char text[264];
    va_list args;
    va_start(args, format);
    if (format)
        std::vsnprintf(text, sizeof text, format, args);
    else
        text[0] = 0;
    va_end(args);
    return advise_dialogbox(nullptr, text, nullptr, "Yes", "No", "Cancel", true);
}

KIV_API long advise_explain(const char *message, const char *explanation, const char *b1, const char *b2,
                            const char *b3) {
    return advise_dialogbox(nullptr, message, explanation, b1, b2, b3, true);
}

KIV_API long wind_advise(void *window, const char *format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    if (format)
        std::vsnprintf(text, sizeof text, format, args);
    else
        text[0] = 0;
    va_end(args);
    // While saving is disabled the Save button is shown but greyed, so 1 cannot be answered.
    return advise_dialogbox(syswindow_of(window), text, nullptr, "&Save", "Do&n't Save", "Cancel",
                            !g_savedisabled);
}

// Unlike wind_advise, this leaves the first button enabled whatever alert_setsavedisabled was
// told.
KIV_API long wind_advise_explain(void *window, const char *message, const char *explanation, const char *b1,
                                 const char *b2, const char *b3) {
    return advise_dialogbox(syswindow_of(window), message, explanation, b1, b2, b3, true);
}

// Applies to the next dialog that goes through advise_dialogbox, whoever asks for it, and to that
// one only.
KIV_API void wind_nocancel(void) { g_nocancel = true; }

// May be called from any thread: ouch_text shows the message at once on the main thread and defers
// it otherwise. Text is cut at 255 bytes, which fits the pending slot.
KIV_API void ouchstring(const char *format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    if (format)
        std::vsnprintf(text, sizeof text, format, args);
    else
        text[0] = 0;
    va_end(args);
    ouch_text(text);
}

KIV_API void kiv_quitapplication(void) {
    kivworkspace_get();  // the store exists before its snapshot is taken
    if (g_quitinprogress) return;
    g_quitinprogress = 1;
    bool confirmed = false;
    if (g_hooks.debugger_holds()) {
        advise_dialogbox(nullptr, "Quitting is not possible now", "Before you can quit, you need to finish debugging",
                         "OK", nullptr, nullptr, true);
    } else {
        void *kiv = kivobject_get();
        // Set before any window closes, so that quitting_now already answers true during the
        // closing.
        if (kiv) object_attr_setlong(kiv, S("quitting"), 1);
        g_hooks.workspace_quit_begin();
        // The window layer closes every window; a non-zero answer means one
        // refused (the user cancelled a save question).
        long refused = 0;
        // If the class or its method is not found, refused stays 0 and the quit goes ahead.
        if (class_record *c = class_findbyname(S("nobox"), S("jwind"))) {
            if (method closeall = class_method(c, S("closeall")))
                refused = reinterpret_cast<long (*)()>(reinterpret_cast<void (*)()>(closeall))();
        }
        if (refused) {
            if (kiv) object_attr_setlong(kiv, S("quitting"), 0);
        } else {
            confirmed = true;
            g_quitconfirmed = true;
            g_hooks.workspace_quit_end();
            if (void *app = S("kivapplication")->thing) {
                atom one;
                atom_setlong(&one, 1);
                typedmess(app, S("quit"), 1, &one);
            }
        }
    }
    if (!confirmed) {
        // Also reached when the debugger refused the quit, where workspace_quit_begin was not
        // called, so the drop hook has to cope with having nothing to drop.
        g_hooks.workspace_quit_drop();
        // A restart waited for this quit: without the quit there is no restart.
        if (kiv_relaunch_calloff()) post("Kiv will not restart: the quit was cancelled.");
    }
    g_quitinprogress = 0;
}

KIV_API void kiv_markallclean(void) {
    // The global object's "clean" walks the windows.
    if (void *kiv = kivobject_get()) typedmess(kiv, S("clean"), 0, nullptr);
}

KIV_API void *windowitem_new(void *window, void *datum) {
    // The class is made on first use. If class_new fails, g_windowitem stays null and the next
    // call tries again.
    if (!g_windowitem) {
        class_record *c = class_new("windowitem", nullptr, nullptr, long(sizeof(windowitem)), nullptr, 0);
        if (!c) return nullptr;
        class_addmethod(c, as_method(&windowitem_getwind), "getwind", atomtype_cant, 0);
        class_register(S("nobox"), c);
        g_windowitem = c;
    }
    auto *x = static_cast<windowitem *>(object_alloc(g_windowitem));
    if (!x) return nullptr;
    x->window = window;
    x->datum = datum;
    return x;
}

// Returns the address of the terminating zero, so the caller can append there or get the length by
// subtraction: "Main" gives buffer + 4. A missing or empty title is written as "<untitled>".
KIV_API char *windowitem_gettitle(void *item, char *buffer) {
    auto *x = static_cast<windowitem *>(item);
    static symbol *const title_sym = S("title");
    symbol *title = x && x->window ? object_attr_getsym(x->window, title_sym) : nullptr;
    const char *text = title && title->name[0] ? title->name : "<untitled>";
    size_t n = std::strlen(text);
    if (n > 2047) n = 2047;  // the buffer holds 2048 bytes
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    return buffer + n;
}

// Orders items by the bytes of their titles, so "Zoo" comes before "apple", and "<untitled>" falls
// after digits and before letters. Titles that agree in their first 2047 bytes compare as equal.
KIV_API long windowitem_compare(void *a, void *b) {
    char ta[2048], tb[2048];
    // Titles are symbols; cut at the buffer when one is longer.
    auto title = [](void *item, char *buf) {
        auto *x = static_cast<windowitem *>(item);
        symbol *t = x && x->window ? object_attr_getsym(x->window, S("title")) : nullptr;
        std::snprintf(buf, 2048, "%s", t && t->name[0] ? t->name : "<untitled>");
    };
    title(a, ta);
    title(b, tb);
    int c = std::strcmp(ta, tb);  // strcmp compares as unsigned char
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // extern "C"
