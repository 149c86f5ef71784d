// Simple dialogs: a line of text, a name and a password, the menubar script
// editor. Texts a user types are kept in the dialog until confirmed; a typed
// password is never posted, and what the dialogs keep of it is wiped after use.
#include "shell/dialogs.h"

#include <cmath>
#include <cstring>

#include "app/kivmessages.h"
#include "app/maintenance.h"
#include "app/preferences.h"
#include "graphics/themes.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/testanswer.h"
#include "shell/bubbles.h"
#include "shell/texteditor.h"
#include "os/utf8string.h"

namespace kiv::shell {

// Runs modal dialogs and hands what was entered back to C callers. The exported functions build a
// window, let dialog_shown_observer look at it, and then get a result: the text and
// name-and-password dialogs take queued test answers before they fall back to a modal loop, while
// the script editor relies on its window's run. An answer travels back as a shared string that
// lasts until the next call, in the caller's own 512-byte buffers, or as a new kernel block the
// caller frees. dialogs_init must run before the bound records and the text hook can be found by
// others.
std::function<void(juce::Component &)> dialog_shown_observer;

namespace {

juce::String tr(const char *text) { return kiv::utf8_string(str_tr(text)); }

// Overwrites a string's bytes before it is emptied.
void wipe_string(std::string &s) {
    // The volatile pointer keeps the compiler from dropping writes to memory that is not read
    // again. Only the bytes in use are overwritten, so a string has to be wiped before a new value
    // is assigned to it, not after.
    if (!s.empty()) {
        volatile char *p = s.data();
        for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    }
    s.clear();
}

// The text jdialog_showtext answers; lives until the next call.
std::string g_lasttext;

juce::Colour dialog_colour(const char *name) { return juce::Colour(themes::argb(name)); }

// A copy of text in a new kernel block (the caller frees it with
// sysmem_freeptr); null when out of memory.
char *new_text_block(const char *text, size_t length) {
    // The extra byte holds the terminating zero. The length is given by the caller, so a text with
    // zero bytes inside is copied whole.
    auto *copy = static_cast<char *>(sysmem_newptr(length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

// Rounds up, so that a label sized from this is not a fraction of a pixel too narrow for its text.
int text_width(const juce::Label &l) {
    return int(std::ceil(l.getFont().getStringWidthFloat(l.getText())));
}

}  // namespace

// Copies at most size - 1 bytes and terminates the result; a null buffer or a size of 0 does
// nothing. With size 4 and "abé", which is four bytes, n starts at 3, where text[3] is the second
// byte of "é"; n steps back to 2 and the result is "ab".
void copy_utf8_bounded(char *dst, size_t size, const std::string &text) {
    if (!dst || size == 0) return;
    size_t n = std::min(text.size(), size - 1);
    // Never end inside a character: step back over continuation bytes.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(dst, text.data(), n);
    dst[n] = 0;
}

// ---- name and password ------------------------------------------------------------------------

NameAndPasswordContentComponent::NameAndPasswordContentComponent(const juce::String &name,
                                                                 const juce::String &password, bool withRemember,
                                                                 bool remember)
    : rememberToggle_(withRemember ? "Remember Me" : ""), cancel_("Cancel"), connect_("Connect"),
      remember_(remember) {
    // Setting the size already calls resized, but the labels have no text yet and measure as
    // empty. The call at the end of the constructor lays them out again with their real widths.
    setSize(430, 220);
    title_.setText("enter name and password", juce::dontSendNotification);
    nameLabel_.setText("Name:", juce::dontSendNotification);
    passwordLabel_.setText("Password:", juce::dontSendNotification);
    name_.setText(name, false);
    // The name takes the keyboard when the dialog shows; typing replaces what a field holds.
    name_.setSelectAllWhenFocused(true);
    password_.setSelectAllWhenFocused(true);
    // textEditorTextChanged tells the two editors apart by this component name, so it has to stay
    // the same in both places.
    password_.setName("password");
    password_.setPasswordCharacter(juce::juce_wchar(0x2022));
    password_.setText(password, false);
    // The listeners are not attached yet, so the starting texts are copied into the internal
    // strings by hand.
    nameResult_ = name.toStdString();
    passwordResult_ = password.toStdString();
    rememberToggle_.setToggleState(remember, juce::dontSendNotification);
    for (juce::Component *c : std::initializer_list<juce::Component *>{&title_, &nameLabel_, &passwordLabel_, &name_,
                                                                      &password_, &cancel_, &connect_})
        addAndMakeVisible(c);
    // The toggle is added hidden and shown only if it has a text, which the constructor gives it
    // when withRemember is true. Without it the toggle keeps its place in the layout but is not
    // seen.
    addChildComponent(rememberToggle_);
    rememberToggle_.setVisible(rememberToggle_.getButtonText().isNotEmpty());
    name_.addListener(this);
    password_.addListener(this);
    rememberToggle_.addListener(this);
    cancel_.addListener(this);
    connect_.addListener(this);
    resized();
}

// The listeners are taken off first, so that clearing the password editor in wipe does not call
// back into an object being destroyed.
NameAndPasswordContentComponent::~NameAndPasswordContentComponent() {
    name_.removeListener(this);
    password_.removeListener(this);
    rememberToggle_.removeListener(this);
    cancel_.removeListener(this);
    connect_.removeListener(this);
    wipe();
}

void NameAndPasswordContentComponent::resized() {
    title_.setBounds(50, 24, getWidth() - 100, 46);
    // Both labels end at x = 175, five pixels before the fields at 180, whatever their text
    // measures. A name label 40 pixels wide starts at 130 and is 45 wide.
    const int wn = text_width(nameLabel_), wp = text_width(passwordLabel_);
    nameLabel_.setBounds(170 - wn, 75, wn + 5, 25);
    passwordLabel_.setBounds(170 - wp, 105, wp + 5, 25);
    name_.setBounds(180, 75, 230, 25);
    password_.setBounds(180, 105, 230, 25);
    rememberToggle_.setBounds(108, 140, 300, 18);
    cancel_.setBounds(237, 180, 79, 23);
    connect_.setBounds(330, 180, 79, 23);
}

void NameAndPasswordContentComponent::textEditorTextChanged(juce::TextEditor &e) {
    // The old value is wiped before the assignment, because the assignment may move to a new
    // buffer or leave the tail of a longer text behind.
    std::string &target = e.getName() == "password" ? passwordResult_ : nameResult_;
    wipe_string(target);
    target = e.getText().toStdString();
}

void NameAndPasswordContentComponent::textEditorReturnKeyPressed(juce::TextEditor &) { end(1); }
void NameAndPasswordContentComponent::textEditorEscapeKeyPressed(juce::TextEditor &) { end(0); }

void NameAndPasswordContentComponent::buttonClicked(juce::Button *b) {
    if (b == &connect_) end(1);
    else if (b == &cancel_) end(0);
    else if (b == &rememberToggle_) remember_ = rememberToggle_.getToggleState();
}

// The result is stored even when no modal dialog window is around the component; the modal state
// is ended only if there is one.
void NameAndPasswordContentComponent::end(int result) {
    result_ = result;
    if (auto *w = findParentComponentOfClass<juce::DialogWindow>())
        if (w->isCurrentlyModal()) w->exitModalState(result);
}

// These read the editors and not the internal strings, so the answer does not depend on a change
// callback having run.
std::string NameAndPasswordContentComponent::nameText() const { return name_.getText().toStdString(); }
std::string NameAndPasswordContentComponent::passwordText() const { return password_.getText().toStdString(); }

void NameAndPasswordContentComponent::wipe() {
    wipe_string(nameResult_);
    wipe_string(passwordResult_);
    password_.clear();
}

NativeDialogWindow::NativeDialogWindow(const juce::String &name)
    : juce::DialogWindow(name, juce::Colours::white, true, true) {
    // The escape key is set to act as the close button in the base constructor, so both ways out
    // lead to closeButtonPressed and a result of 0.
    setUsingNativeTitleBar(true);
    setResizable(false, false);
    setTitleBarButtonsRequired(juce::DocumentWindow::closeButton, false);
}

void NativeDialogWindow::closeButtonPressed() {
    setVisible(false);
    if (isCurrentlyModal()) exitModalState(0);
}

}  // namespace kiv::shell

using namespace kiv::shell;

// ---- exported ---------------------------------------------------------------------------------

KIV_API long jdialog_showtext(const char *message, const char *initial, long flags, char **text) {
    if (kiv::dialog_suppressed()) return 0;
    // Without a message manager there is no GUI to show a window in, so the call counts as
    // cancelled.
    if (!juce::MessageManager::getInstanceWithoutCreating()) {
        if (text) *text = nullptr;
        return 0;
    }
    auto window = std::make_unique<juce::AlertWindow>(juce::String(), kiv::utf8_string(message ? message : ""),
                                                      juce::MessageBoxIconType::NoIcon);
    window->setColour(juce::AlertWindow::backgroundColourId, dialog_colour("projectwindow_background"));
    window->setColour(juce::AlertWindow::textColourId, dialog_colour("menu_text"));
    window->setAlwaysOnTop(true);
    window->setWantsKeyboardFocus(false);
    window->addButton(tr("Cancel"), 0, juce::KeyPress(juce::KeyPress::escapeKey));
    window->addButton(tr("OK"), 1, juce::KeyPress(juce::KeyPress::returnKey));
    window->addTextEditor("dialtext", kiv::utf8_string(initial ? initial : ""), {},
                          (flags & 2) != 0);
    juce::TextEditor *editor = window->getTextEditor("dialtext");
    // The text takes the keyboard when the dialog shows (before the buttons,
    // which come first otherwise), all of it selected: typing replaces it.
    if (editor) editor->setExplicitFocusOrder(1);
    if (dialog_shown_observer) dialog_shown_observer(*window);

    int result = 0;
    std::string answer;
    long button = 0;
    // A queued text counts as OK, with no button answer needed. A queued button alone confirms or
    // cancels the initial text. Where modal loops are not permitted and nothing is queued, the
    // result stays 0.
    if (kiv::os::testanswer_take_text(&answer)) {
        if (editor) editor->setText(kiv::utf8_string(answer.c_str()), false);
        kiv::shell::wipe_string(answer);
        result = 1;
    } else if (kiv::os::testanswer_take_button(&button)) {
        result = button == 1 ? 1 : 0;
    } else {
#if JUCE_MODAL_LOOPS_PERMITTED
        result = window->runModalLoop();
#endif
    }
    // Only now is the previous answer wiped: message and initial may point into it, and the window
    // took its own copies above. Callers holding the old pointer lose the text here, even if this
    // dialog is cancelled.
    kiv::shell::wipe_string(g_lasttext);
    if (result == 1) {
        g_lasttext = editor ? editor->getText().toStdString() : std::string();
        if (text) *text = g_lasttext.data();
    } else if (text) {
        *text = nullptr;
    }
    if (editor) editor->clear();
    return result == 1 ? 1 : 0;
}

// The buffers name and password must hold 512 bytes each and carry the starting values in. They
// and *remember are written only when the result is 1. A null remember leaves the toggle out.
KIV_API long jdialog_namepassword(char *name, char *password, long *remember) {
    if (!name || !password || !juce::MessageManager::getInstanceWithoutCreating()) return 0;
    auto window = std::make_unique<NativeDialogWindow>(juce::String());
    auto *content = new NameAndPasswordContentComponent(kiv::utf8_string(name, int(strnlen(name, 511))),
                                                        kiv::utf8_string(password, int(strnlen(password, 511))),
                                                        remember != nullptr, remember && *remember != 0);
    // The window takes ownership of the content and sizes itself to it, so content stays valid
    // only as long as window does.
    window->setContentOwned(content, true);
    window->centreWithSize(window->getWidth(), window->getHeight());
    if (dialog_shown_observer) dialog_shown_observer(*window);

    // Test answers: up to two texts (the name, then the password), then
    // buttons: 2 clicks "Remember Me", 1 Connect, 0 Cancel.
    bool answered = false;
    std::string text;
    // The password text is asked for only after a name text, so a single queued text is the name.
    // Texts "ann" and "pw" followed by buttons 2 and 1 fill both fields, flip the toggle and
    // connect.
    if (kiv::os::testanswer_take_text(&text)) {
        content->nameEditor().setText(kiv::utf8_string(text.c_str()), true);
        answered = true;
        kiv::shell::wipe_string(text);
        if (kiv::os::testanswer_take_text(&text)) {
            content->passwordEditor().setText(kiv::utf8_string(text.c_str()), true);
            kiv::shell::wipe_string(text);
        }
    }
    int result = 0;
    long button = 0;
    bool decided = false;
    while (kiv::os::testanswer_take_button(&button)) {
        answered = true;
        if (button == 2) {
            // The synchronous notification runs buttonClicked at once, which updates remember_
            // before the next button is taken.
            content->rememberToggle().setToggleState(!content->rememberToggle().getToggleState(),
                                                     juce::sendNotificationSync);
            continue;
        }
        result = button == 1 ? 1 : 0;
        decided = true;
        break;
    }
    // Any queued answer keeps the modal loop from running. Texts or toggle clicks without a final
    // button therefore end as a cancel, not as a window waiting for a user.
    if (!answered) {
#if JUCE_MODAL_LOOPS_PERMITTED
        window->setVisible(true);
        result = window->runModalLoop();
#endif
    } else if (!decided) {
        result = 0;
    }
    if (result == 1) {
        std::string n = content->nameText(), p = content->passwordText();
        kiv::shell::copy_utf8_bounded(name, 512, n);
        kiv::shell::copy_utf8_bounded(password, 512, p);
        kiv::shell::wipe_string(n);
        kiv::shell::wipe_string(p);
        if (remember) *remember = content->rememberState() ? 1 : 0;
    }
    // Runs on both outcomes, since a cancelled dialog may hold a typed password too.
    content->wipe();
    return result == 1 ? 1 : 0;
}

namespace {

long namepassword2(char *name, char *password) { return jdialog_namepassword(name, password, nullptr); }
long namepassword3(char *name, char *password, long *remember) {
    return jdialog_namepassword(name, password, remember);
}

// The number in each record tells how many arguments its function takes, and the slot for the
// other form is null. The two-argument form passes a null remember, which hides the toggle.
const jdialog_boundfn g_bound2{JDIALOG_BOUNDFN_MAGIC, 2, namepassword2, nullptr};
const jdialog_boundfn g_bound3{JDIALOG_BOUNDFN_MAGIC, 3, nullptr, namepassword3};

// The global object's text dialog: the entered text in a kernel block.
long showtext_hook(const char *prompt, const char *initial, char **text) {
    char *entered = nullptr;
    const long result = jdialog_showtext(prompt, initial, 1, &entered);
    if (text) *text = nullptr;
    // The text is copied because the one from jdialog_showtext lasts only until its next call.
    // When memory runs out, the hook still returns 1 but *text stays null, so a caller has to
    // check both.
    if (result == 1 && entered && text) *text = new_text_block(entered, std::strlen(entered));
    return result;
}

}  // namespace

// Compares addresses only and does not read what the symbol is bound to, so a symbol bound to some
// other object gives null.
KIV_API const jdialog_boundfn *jdialog_boundfn_get(symbol *s) {
    if (!s) return nullptr;
    // Only the records made here count: anything else bound to the name is
    // never called as a function.
    if (s->thing == static_cast<const void *>(&g_bound2)) return &g_bound2;
    if (s->thing == static_cast<const void *>(&g_bound3)) return &g_bound3;
    return nullptr;
}

// Stores the same addresses each time, so a second call changes nothing unless something else was
// bound to these names meanwhile, which it replaces.
void kiv::shell::dialogs_init() {
    gensym("name+password")->thing = const_cast<jdialog_boundfn *>(&g_bound2);
    gensym("name+password+remember")->thing = const_cast<jdialog_boundfn *>(&g_bound3);
    kiv::kivmessage_hooks().dialog_showtext = showtext_hook;
}

// Returns 0 with the edited script in a block the caller frees, or -1 on cancel or failure, in
// which case *result is left as it was.
KIV_API long menubar_scripteditor(void *box, const char *script, char **result) {
    if (!box || !result || !juce::MessageManager::getInstanceWithoutCreating()) return -1;
    void *patcher = jbox_get_patcher(box);
    void *view = patcher ? jpatcher_get_firstview(patcher) : nullptr;
    // The box is shown through its patcher's first view; a patcher that is not open in a view has
    // no component to attach the editor to.
    if (!view || object_isnogood(view)) return -1;
    juce::Component *canvas = nullptr;
    object_method(view, gensym("patchercomponent"), &canvas);
    juce::Component *boxc = nullptr;
    object_method(view, gensym("boxcomponent"), box, &boxc);
    if (!canvas || !boxc) return -1;
    auto window = std::make_unique<ModalEditorWindow>(boxc, kiv::utf8_string(script ? script : ""),
                                                      "menubar script", false);
    if (dialog_shown_observer) dialog_shown_observer(*window);
    if (window->run() != 1) return -1;
    const std::string text = window->getText().toStdString();
    char *copy = new_text_block(text.data(), text.size());
    if (!copy) return -1;
    *result = copy;
    return 0;
}
