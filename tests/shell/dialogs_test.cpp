// Simple dialogs and the modal text editor: suppression, the text dialog, the
// name-and-password dialog (cut names, Cancel keeps everything), the bound
// records, and where the modal editor opens.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/kivmessages.h"
#include "app/maintenance.h"
#include "kiv/jdialog.h"
#include "graphics/desktop_gui.h"
#include "kiv/kiv.h"
#include "os/testanswer.h"
#include "shell/dialogs.h"
#include "shell/texteditor.h"

namespace kiv::test {
namespace {

using shell::ModalEditorWindow;
using shell::NameAndPasswordContentComponent;

bool gui_available() { return desktop_gui_available(); }

// Shared fixture for scripted dialogs. A test queues its answers first and then opens the dialog,
// which takes them in order instead of waiting for a user. Queue, suppression switch and observer
// are global state, so they are reset around the tests.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp at once and the test body does not run, but gtest still
        // calls TearDown, so TearDown must work without the two resets below having happened.
        if (!gui_available()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
        os::testanswer_clear();
        kiv_testing_dialogsuppress(nullptr, 0);
    }
    void TearDown() override {
        // A leftover answer means a dialog did not open or took fewer answers than planned. It has
        // to be checked before the clear, which would hide it, and cleared so that it cannot
        // answer a dialog in the next test.
        EXPECT_EQ(os::testanswer_pending(), 0u) << "a queued answer was not used";
        os::testanswer_clear();
        // Observers set by the tests are lambdas that capture locals by reference. One left
        // installed would write to dead stack variables when a later test opens a dialog.
        shell::dialog_shown_observer = nullptr;
        kiv_testing_dialogsuppress(nullptr, 0);
    }
};

// ---- the text dialog ------------------------------------------------------------------------------

TEST_F(DialogTest, SuppressedDialogsAnswerZeroAndLeaveThePointer) {
    kiv_testing_dialogsuppress(nullptr, 1);
    char sentinel = 'x';
    // Pointing at a real character rather than null lets the check catch both a reset to null and
    // a newly allocated text.
    char *text = &sentinel;
    EXPECT_EQ(jdialog_showtext("name?", "initial", 1, &text), 0);
    EXPECT_EQ(text, &sentinel);
}

TEST_F(DialogTest, TheTextDialogAnswersTheTypedTextOrNothing) {
    char *text = nullptr;
    // In this one-field dialog a queued text also confirms it, so no button answer follows. The
    // name-and-password dialog differs: texts only fill its fields and a button must close it.
    os::testanswer_push_text("typed");
    EXPECT_EQ(jdialog_showtext("name?", "initial", 1, &text), 1);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "typed");
    os::testanswer_push_button(1);  // OK with the initial text
    EXPECT_EQ(jdialog_showtext("name?", "initial", 1, &text), 1);
    EXPECT_STREQ(text, "initial");
    // Confirming an empty field must stay distinct from cancelling: it gives 1 and an empty
    // string, while Cancel gives 0 and a null pointer.
    os::testanswer_push_text("");  // confirmed empty
    EXPECT_EQ(jdialog_showtext("name?", "initial", 1, &text), 1);
    EXPECT_STREQ(text, "");
    // The pointer still holds the previous call's text here, so the null check below proves that
    // Cancel itself resets it. A suppressed dialog, in contrast, leaves the pointer alone.
    os::testanswer_push_button(0);
    EXPECT_EQ(jdialog_showtext("name?", "initial", 1, &text), 0);
    EXPECT_EQ(text, nullptr);
}

TEST_F(DialogTest, FlagTwoHidesTheTextAsAPassword) {
    for (long flags : {1L, 2L}) {
        juce::juce_wchar hidden = 0;
        // Guards the flags 1 case: if the editor were not found, hidden would stay 0 and the last
        // comparison would pass without having tested anything.
        bool found = false;
        shell::dialog_shown_observer = [&](juce::Component &c) {
            if (auto *w = dynamic_cast<juce::AlertWindow *>(&c))
                if (juce::TextEditor *e = w->getTextEditor("dialtext")) {
                    found = true;
                    hidden = e->getPasswordCharacter();
                }
        };
        os::testanswer_push_button(0);
        char *text = nullptr;
        jdialog_showtext("secret?", "", flags, &text);
        EXPECT_TRUE(found);
        EXPECT_EQ(hidden != 0, flags == 2) << "flags " << flags;
    }
}

// The hook takes no flags argument, and its text comes back in a block that the caller releases
// with sysmem_freeptr.
TEST_F(DialogTest, TheGlobalObjectsTextDialogHookGetsAKernelBlock) {
    shell::dialogs_init();
    ASSERT_NE(kivmessage_hooks().dialog_showtext, nullptr);
    os::testanswer_push_text("abc");
    char *text = nullptr;
    EXPECT_EQ(kivmessage_hooks().dialog_showtext("p", "i", &text), 1);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abc");
    sysmem_freeptr(text);
}

// ---- name and password ------------------------------------------------------------------------------

TEST_F(DialogTest, ANameOf600CharactersComesBackCutTo511Bytes) {
    char name[512] = "old name";
    char password[512] = "old password";
    long remember = 0;
    // Texts are consumed in field order, name first and then password. Button 2 changes the toggle
    // and leaves the dialog open; button 1 then closes it.
    os::testanswer_push_text(std::string(600, 'n'));
    os::testanswer_push_text("secret");
    os::testanswer_push_button(2);  // ticks "Remember Me"
    os::testanswer_push_button(1);  // Connect
    EXPECT_EQ(jdialog_namepassword(name, password, &remember), 1);
    // The buffer holds 512 bytes, so 511 of the 600 characters fit in front of the terminating
    // zero.
    EXPECT_EQ(std::strlen(name), 511u);
    EXPECT_EQ(std::string(name), std::string(511, 'n'));
    EXPECT_STREQ(password, "secret");
    EXPECT_EQ(remember, 1);
}

TEST_F(DialogTest, ACutNeverSplitsACharacter) {
    char name[512] = "";
    char password[512] = "";
    std::string e_acute;
    // Each character takes two bytes, 600 in all. A plain cut at 511 would keep 255 whole
    // characters and the first byte of the next, so the text must stop at 255 * 2 = 510.
    for (int i = 0; i < 300; ++i) e_acute += "\xc3\xa9";
    os::testanswer_push_text(e_acute);
    os::testanswer_push_button(1);
    // The remember pointer may be null. No password text is queued either, since button 1 confirms
    // with that field as it stands.
    EXPECT_EQ(jdialog_namepassword(name, password, nullptr), 1);
    EXPECT_EQ(std::strlen(name), 510u);
    EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(name, 511));
}

TEST_F(DialogTest, CancelLeavesBuffersAndFlagUnchanged) {
    char name[512] = "keep name";
    char password[512] = "keep password";
    long remember = 1;
    // Both fields and the toggle are changed before Cancel, so the unchanged buffers show that
    // edits are copied out only on confirmation.
    os::testanswer_push_text("typed name");
    os::testanswer_push_text("typed password");
    os::testanswer_push_button(2);
    os::testanswer_push_button(0);  // Cancel
    EXPECT_EQ(jdialog_namepassword(name, password, &remember), 0);
    EXPECT_STREQ(name, "keep name");
    EXPECT_STREQ(password, "keep password");
    EXPECT_EQ(remember, 1);
}

TEST_F(DialogTest, TheDialogShowsItsFieldsAndTheToggleOnlyWithARememberFlag) {
    for (bool with : {false, true}) {
        // Starts as the opposite of the expected value, so the test fails if the observer does not
        // run or stops early.
        bool toggle_visible = !with;
        juce::String shown_name, shown_password;
        juce::juce_wchar dot = 0;
        juce::Rectangle<int> connect;
        shell::dialog_shown_observer = [&](juce::Component &c) {
            auto *w = dynamic_cast<juce::DialogWindow *>(&c);
            // A failed ASSERT leaves only this lambda, not the test. The checks after the dialog
            // then fail on the values that were not filled in.
            ASSERT_NE(w, nullptr);
            auto *content = dynamic_cast<NameAndPasswordContentComponent *>(w->getContentComponent());
            ASSERT_NE(content, nullptr);
            toggle_visible = content->rememberToggle().isVisible();
            shown_name = content->nameEditor().getText();
            shown_password = content->passwordEditor().getText();
            dot = content->passwordEditor().getPasswordCharacter();
            connect = content->connectButton().getBounds();
            EXPECT_EQ(content->getWidth(), 430);
            EXPECT_EQ(content->getHeight(), 220);
            EXPECT_EQ(content->titleLabel().getText(), "enter name and password");
        };
        char name[512] = "me";
        char password[512] = "pw";
        long remember = 0;
        os::testanswer_push_button(0);
        jdialog_namepassword(name, password, with ? &remember : nullptr);
        EXPECT_EQ(toggle_visible, with);
        EXPECT_EQ(shown_name, "me");
        EXPECT_EQ(shown_password, "pw");
        EXPECT_EQ(dot, juce::juce_wchar(0x2022));
        EXPECT_EQ(connect, juce::Rectangle<int>(330, 180, 79, 23));
    }
}

TEST_F(DialogTest, ReturnInThePasswordFieldConfirmsAndEscapeCancels) {
    // The component is driven directly, without a window or queued answers. The second key handler
    // replaces the result of the first, taking it from 1 to 0.
    NameAndPasswordContentComponent c("a", "b", false, false);
    c.textEditorReturnKeyPressed(c.passwordEditor());
    EXPECT_EQ(c.result(), 1);
    c.textEditorEscapeKeyPressed(c.nameEditor());
    EXPECT_EQ(c.result(), 0);
}

TEST_F(DialogTest, TheSymbolsAreBoundToTypedRecords) {
    shell::dialogs_init();
    // A bound record is looked up by symbol. Its argcount tells which typed member to call, fn2 or
    // fn3, and an unbound symbol gives null.
    const jdialog_boundfn *two = jdialog_boundfn_get(gensym("name+password"));
    const jdialog_boundfn *three = jdialog_boundfn_get(gensym("name+password+remember"));
    ASSERT_NE(two, nullptr);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(two->magic, JDIALOG_BOUNDFN_MAGIC);
    EXPECT_EQ(two->argcount, 2);
    EXPECT_NE(two->fn2, nullptr);
    EXPECT_EQ(three->argcount, 3);
    EXPECT_NE(three->fn3, nullptr);
    EXPECT_EQ(jdialog_boundfn_get(gensym("dialogs_test_unbound")), nullptr);
    char name[512] = "n", password[512] = "p";
    long remember = 0;
    os::testanswer_push_button(1);
    EXPECT_EQ(three->fn3(name, password, &remember), 1);
    EXPECT_STREQ(name, "n");
}

// ---- the modal editor -------------------------------------------------------------------------------

TEST_F(DialogTest, TheModalEditorStaysInsideTheDisplayAtTheBottomRight) {
    const juce::Rectangle<int> user = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    juce::Component target;
    // The target sits flush in the bottom right corner of the user area, 20 by 10 pixels. A 418 by
    // 260 editor opened beside it cannot fit, so it has to be pushed back until its right and
    // bottom edges meet those of the area.
    target.setBounds(user.getRight() - 20, user.getBottom() - 10, 20, 10);
    target.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    ModalEditorWindow w(&target, "text", "prompt", false);
    EXPECT_EQ(w.getWidth(), ModalEditorWindow::width);
    EXPECT_EQ(w.getHeight(), ModalEditorWindow::height);
    // The literal sizes pin the constants themselves; the two checks above would still pass if a
    // constant changed.
    EXPECT_EQ(w.getWidth(), 418);
    EXPECT_EQ(w.getHeight(), 260);
    EXPECT_TRUE(user.contains(w.getBounds())) << w.getBounds().toString();
    EXPECT_EQ(w.getRight(), user.getRight());
    EXPECT_EQ(w.getBottom(), user.getBottom());
}

TEST_F(DialogTest, TheModalEditorOpensBesideAndFollowsItsTarget) {
    juce::Component target;
    target.setBounds(100, 100, 50, 20);
    target.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    ModalEditorWindow w(&target, "first line", "menubar script", false);
    EXPECT_EQ(w.getPosition(), juce::Point<int>(125, 125));
    // Only the target is moved. The window must follow by itself and at once, because no message
    // loop runs before the check, keeping its offset of 25 pixels right and down: (200, 150) gives
    // (225, 175).
    target.setTopLeftPosition(200, 150);
    EXPECT_EQ(w.getPosition(), juce::Point<int>(225, 175));
    EXPECT_EQ(w.getWidth(), 418);
    auto *c = w.content();
    EXPECT_TRUE(c->editor().getReturnKeyStartsNewLine());
    EXPECT_EQ(c->editor().getText(), "first line");
    EXPECT_EQ(c->prompt().getText(), "menubar script");
    // The button is anchored to the bottom right corner of the content: 74 - 51 leaves 23 pixels
    // to its right and 36 - 18 leaves 18 below it.
    EXPECT_EQ(c->okButton().getBounds(), juce::Rectangle<int>(c->getWidth() - 74, c->getHeight() - 36, 51, 18));
}

TEST_F(DialogTest, ReturnCommitsOnlyWhenAsked) {
    juce::Component target;
    target.setBounds(100, 100, 50, 20);
    ModalEditorWindow plain(&target, "", "p", false);
    // The last constructor argument makes Return commit the text, so the editor must stop treating
    // that key as a new line.
    ModalEditorWindow commits(&target, "", "p", true);
    EXPECT_TRUE(plain.content()->editor().getReturnKeyStartsNewLine());
    EXPECT_FALSE(commits.content()->editor().getReturnKeyStartsNewLine());
}

TEST_F(DialogTest, TheModalEditorAnswersOkWithTheTextOrCancel) {
    juce::Component target;
    target.setBounds(100, 100, 50, 20);
    // One window is run twice: Cancel leaves the initial text in place, and the same object can
    // then be run again and confirmed with a new text.
    ModalEditorWindow w(&target, "before", "p", false);
    os::testanswer_push_button(0);
    EXPECT_EQ(w.run(), 0);
    EXPECT_EQ(w.getText(), "before");
    os::testanswer_push_text("after");
    EXPECT_EQ(w.run(), 1);
    EXPECT_EQ(w.getText(), "after");
}

TEST_F(DialogTest, TheScriptEditorNeedsABoxInAView) {
    char *result = nullptr;
    // Without a view the call fails with -1, distinct from the 0 that Cancel gives elsewhere. No
    // answer is queued, as no dialog is expected to open.
    EXPECT_EQ(menubar_scripteditor(nullptr, "script", &result), -1);
    EXPECT_EQ(result, nullptr);
}

}  // namespace
}  // namespace kiv::test
