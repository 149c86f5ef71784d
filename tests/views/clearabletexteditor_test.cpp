// The clearable text field over real input: its layout with icon and clear
// button, the clear button pressed and released inside or outside, what it
// draws, and the unfocused variant taking the focus only from a click.
#include "support/ui/drawntext.h"
#include "viewfixture.h"
#include "views/clearabletexteditor.h"

namespace kiv::test {
namespace {

using kiv::views::ClearableTextEditor;

const juce::ModifierKeys kLeft(juce::ModifierKeys::leftButtonModifier);

// The editor tells its listeners of a change through the message queue.
void settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil(20); }

struct Cleared : kiv::views::ClearableTextEditorListener {
    int calls = 0;
    void clearableTextEditorCleared(ClearableTextEditor &) override { calls++; }
};

TEST(ClearableTextEditor, LayoutLeavesRoomForIconAndClearButton) {
    NEED_DISPLAY();
    struct Case {
        bool icon, clear;
        int width, x, w;
    } cases[] = {
        {true, true, 200, 18, 164},  // icon and clear button
        {true, false, 200, 18, 182},
        {false, true, 200, 0, 182},
        {false, false, 200, 0, 200},
        {true, true, 10, 10, 0},  // narrower than the icon: nothing left
    };
    for (const auto &c : cases) {
        ClearableTextEditor field;
        field.setShowSearchIcon(c.icon);
        if (c.clear) field.refreshClearButton();
        field.setSize(c.width, 24);
        const auto b = field.getEditor().getBounds();
        EXPECT_EQ(b.getX(), c.x) << c.icon << c.clear << c.width;
        EXPECT_EQ(b.getWidth(), c.w) << c.icon << c.clear << c.width;
        EXPECT_EQ(b.getHeight(), 24);
    }
}

TEST(ClearableTextEditor, ClearButtonEmptiesOnlyWhenPressedAndReleasedInside) {
    NEED_DISPLAY();
    ClearableTextEditor field;
    Cleared heard;
    field.setListener(&heard);
    field.setIconColour(juce::Colours::red);
    field.setBackgroundColour(juce::Colours::white);
    field.setShowSearchIcon(true);
    field.setSize(200, 24);
    field.refreshClearButton();
    field.setText("metro 500");
    struct Changes : juce::TextEditor::Listener {
        int n = 0;
        void textEditorTextChanged(juce::TextEditor &) override { n++; }
    } changes;
    field.getEditor().addListener(&changes);
    field.addToDesktop(0);
    field.setVisible(true);
    Input in(field);
    const juce::Point<int> button(200 - 12, 12);
    ASSERT_TRUE(field.clearArea().contains(button));
    // The red disc is drawn while the field has text.
    auto shot = field.createComponentSnapshot(field.getLocalBounds());
    EXPECT_GT(ink(shot, {200 - 18, 6, 12, 12}, juce::Colours::white), 20);

    // Down on the button, up outside it: the text stays.
    in.move(field, button);
    in.press(field, button, kLeft);
    in.release(field, {100, 12});
    EXPECT_EQ(field.getText(), "metro 500");
    EXPECT_TRUE(field.clearButtonShown());
    EXPECT_EQ(changes.n, 0);
    // Down outside, up on the button: the text stays too.
    in.move(field, {196, 2});
    in.press(field, {196, 2}, kLeft);
    in.release(field, button);
    EXPECT_EQ(field.getText(), "metro 500");
    // Down and up on it: empty, the listeners told, the button gone.
    in.move(field, button);
    in.press(field, button, kLeft);
    in.release(field, button);
    settle();
    EXPECT_EQ(field.getText(), "");
    EXPECT_FALSE(field.clearButtonShown());
    EXPECT_EQ(changes.n, 1);
    EXPECT_EQ(heard.calls, 1);
    shot = field.createComponentSnapshot(field.getLocalBounds());
    EXPECT_EQ(ink(shot, {200 - 18, 6, 12, 12}, juce::Colours::white), 0);
    field.getEditor().removeListener(&changes);
}

TEST(ClearableTextEditor, ClearButtonShowsOnlyAfterRefreshAndWhileThereIsText) {
    NEED_DISPLAY();
    ClearableTextEditor field;
    field.setSize(200, 24);
    field.getEditor().setText("abc", true);
    settle();
    EXPECT_FALSE(field.clearButtonShown());  // not enabled yet
    field.refreshClearButton();
    EXPECT_TRUE(field.clearButtonShown());
    field.getEditor().setText("", true);
    settle();
    EXPECT_FALSE(field.clearButtonShown());
    field.getEditor().insertTextAtCaret("x");
    settle();
    EXPECT_TRUE(field.clearButtonShown());
}

TEST(ClearableTextEditor, TextColourRecoloursTextAndLeavesBackgroundClear) {
    NEED_DISPLAY();
    ClearableTextEditor field;
    field.setBackgroundColour(juce::Colours::white);
    field.setSize(200, 24);
    field.setText("WWWW");
    field.setTextColour(juce::Colours::blue);
    const auto bg = field.getEditor().findColour(juce::TextEditor::backgroundColourId);
    EXPECT_EQ(bg.getAlpha(), 0);
    EXPECT_EQ(field.getEditor().findColour(juce::CaretComponent::caretColourId), juce::Colours::blue);
    auto shot = field.createComponentSnapshot(field.getLocalBounds());
    int blue = 0;
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 100; x++) {
            auto p = shot.getPixelAt(x, y);
            if (p.getBlue() > 150 && p.getRed() < 100) blue++;
        }
    EXPECT_GT(blue, 10);
}

TEST(ClearableTextEditor, UnfocusedVariantTakesTheFocusOnlyFromAClick) {
    NEED_DISPLAY();
    juce::Component window;
    window.setSize(300, 60);
    juce::TextEditor other;
    ClearableTextEditor field(true);
    window.addAndMakeVisible(other);
    window.addAndMakeVisible(field);
    other.setBounds(0, 30, 300, 24);
    field.setBounds(0, 0, 200, 24);
    window.addToDesktop(0);
    window.setVisible(true);
    auto &inner = field.getEditor();
    EXPECT_FALSE(inner.getWantsKeyboardFocus());
    other.grabKeyboardFocus();
    other.moveKeyboardFocusToSibling(true);
    EXPECT_FALSE(inner.hasKeyboardFocus(true));
    Input in(window);
    in.move(inner, {20, 12});
    in.press(inner, {20, 12}, kLeft);
    in.release(inner, {20, 12});
    EXPECT_TRUE(inner.hasKeyboardFocus(true));
    other.grabKeyboardFocus();
    EXPECT_FALSE(inner.getWantsKeyboardFocus());
}

}  // namespace
}  // namespace kiv::test
